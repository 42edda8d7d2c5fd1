#include "link/profiles.h"

#include "core/exception.h"
#include "ports/comnodes.h"
#include "ports/portcheck.h"

namespace orv {

Parity parityForChoice(int parityIndex)
{
    // An index outside the form's three items counts as no parity.
    switch (parityIndex) {
    case 1: return Parity::Even;
    case 2: return Parity::Odd;
    default: return Parity::None;
    }
}

char parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None: return 'N';
    case Parity::Odd: return 'O';
    case Parity::Even: return 'E';
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
    }
    return '?';
}

void applyProfile(ComPort &port, int profile, const Choices &choice)
{
    if (choice.port >= 1 && choice.port <= PortCount)
        port.setTarget(comPortTarget(choice.port));

    if (profile == LinkProfile) {
        if (choice.interfaceIndex == 0) {
            port.setBaud(9600);
            port.setParity(Parity::None);
            port.setStopBits(2);
        } else {
            port.setBaud(1200);
            port.setParity(Parity::Even);
            port.setStopBits(1);
        }
        port.setDataBits(8);
    } else {
        port.setBaud(BaudTable.at(std::size_t(choice.speedIndex)));
        port.setDataBits(quint16(dataBitsOf(choice)));
        port.setParity(parityForChoice(choice.parityIndex));
        port.setStopBits(quint16(stopBitsOf(choice)));
    }
}

void probePorts(ComPort &port, const std::function<void(int comNumber, const EOpenComm *failure)> &result)
{
    for (int n = 1; n <= PortCount; ++n)
        tryPort(port, n, [&](const EOpenComm *failure) { result(n, failure); });
}

QString linkStatusText(const ComPort &port)
{
    return QStringLiteral("PC-ZIR %1 %2/%3/%4/%5")
        .arg(port.target().name)
        .arg(port.baud())
        .arg(port.dataBits())
        .arg(QLatin1Char(parityLetter(port.parity())))
        .arg(port.stopBits());
}

QString dataStatusText(const ComPort &port, const Choices &choice)
{
    return QStringLiteral("PC-PbU %1 %2/%3/%4/%5")
        .arg(port.target().name)
        .arg(QLatin1String(SpeedLabels.at(std::size_t(choice.speedIndex))))
        .arg(dataBitsOf(choice))
        .arg(QLatin1Char(ParityLetters.at(std::size_t(choice.parityIndex))))
        .arg(stopBitsOf(choice));
}

} // namespace orv

#include "ports/portcheck.h"

#include "serial/comport.h"
#include "serial/netaddress.h"
#include "core/exception.h"

#include <QFileInfo>

namespace orv {

PortReport reportPort(int comNumber, const QList<FoundPort> &found)
{
    PortReport report;
    report.comNumber = comNumber;
    report.configured = resolveComNode(comNumber);
    // An address is no file: it is what it says.
    report.network = isNetworkAddress(report.configured.node);
    report.node = report.network ? report.configured.node : QFileInfo(report.configured.node).canonicalFilePath();
    const FoundPort *port = portAt(found, report.node.isEmpty() ? report.configured.node : report.node);
    if (port)
        report.found = *port;
    return report;
}

void takeOpenResult(PortReport &report, const EOpenComm *failure)
{
    if (!failure) {
        report.state = PortReport::State::Free;
        report.reason.clear();
        return;
    }
    report.state = dynamic_cast<const EPortInUse *>(failure) ? PortReport::State::InUse : PortReport::State::Refused;
    report.reason = failure->reason().isEmpty() ? failure->message() : failure->reason();
}

void tryPort(ComPort &port, int comNumber, const std::function<void(const EOpenComm *failure)> &result)
{
    port.setBaud(300);
    try {
        port.setTarget(comPortTarget(comNumber));
        port.setOpen(true);
        port.setOpen(false);
    } catch (const EOpenComm &e) {
        result(&e);
        return;
    }
    result(nullptr);
}

PortReport checkPort(ComPort &probe, int comNumber, const QList<FoundPort> &found)
{
    PortReport report = reportPort(comNumber, found);
    tryPort(probe, comNumber, [&report](const EOpenComm *failure) { takeOpenResult(report, failure); });
    return report;
}

QString networkKindText(const PortReport &report)
{
    if (!report.network)
        return QString();
    const std::optional<NetAddress> address = parseNetAddress(report.configured.node);
    if (!address)
        return QStringLiteral("Port v síti");
    return address->kind == NetAddress::Kind::Rfc2217
               ? QStringLiteral("Port v síti přes RFC 2217 (nastavení linky jde s daty)")
               : QStringLiteral("Port v síti, jen data (nastavení linky má server)");
}

QString describePort(const PortReport &report)
{
    QStringList lines;
    const QString &configured = report.configured.node;
    // No node (the file that maps it cannot be read): the reason says why.
    if (configured.isEmpty())
        ;
    else if (report.node.isEmpty() || report.node == configured)
        lines << configured;
    else
        lines << report.node + QStringLiteral(" (") + configured + QLatin1Char(')');
    if (report.found) {
        if (!report.found->byId.isEmpty() && report.found->byId != configured)
            lines << report.found->byId;
        if (const QString said = portDescription(*report.found); !said.isEmpty())
            lines << said;
    }
    if (const QString kind = networkKindText(report); !kind.isEmpty())
        lines << kind;
    if (report.network && report.state == PortReport::State::Free)
        lines << QStringLiteral("Server odpovídá");
    if (report.state == PortReport::State::InUse || report.state == PortReport::State::Refused)
        lines << QStringLiteral("Nelze otevřít: ") + report.reason;
    return lines.join(QLatin1Char('\n'));
}

} // namespace orv

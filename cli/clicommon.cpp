#include "cli/clicommon.h"

#include "ports/comnodes.h"
#include "ports/portlist.h"
#include "serial/netaddress.h"
#include "serial/portnode.h"
#include "settings/settings.h"

#include <QFileInfo>

#include <cstdio>

namespace orv::cli {

Choices resolveChoices(const Request &request, DataLineSources *sources)
{
    TSavedSettings saved;
    const bool fromFile = LoadSettings(saved);
    Choices c = choicesFromSettings(saved);
    if (sources) {
        const ChoiceSource base = fromFile                                   ? ChoiceSource::SettingsFile
                                  : QFileInfo::exists(QLatin1String(SettingsFileName)) ? ChoiceSource::UnreadableFile
                                                                               : ChoiceSource::Default;
        const auto from = [&](bool given) { return given ? ChoiceSource::CommandLine : base; };
        // A model given on the command line may move the speed (ZIR 01 has five).
        *sources = {from(request.speedIndex || (request.model && c.speedIndex >= speedCount(*request.model))),
                    from(bool(request.dataIndex)), from(bool(request.parityIndex)), from(bool(request.stopIndex))};
    }

    // A node given for the port is no COM number: the profiles leave the
    // port on that node.
    if (request.port)
        c.port = request.port->startsWith(QLatin1String("COM")) ? request.port->mid(3).toInt() : 0;
    if (request.interfaceIndex)
        c.interfaceIndex = *request.interfaceIndex;
    if (request.model)
        chooseModel(c, *request.model);
    if (request.speedIndex) {
        if (*request.speedIndex >= speedCount(c.model))
            throw UsageError(QStringLiteral("ZIR 01 nemá rychlost %1").arg(QLatin1String(SpeedLabels[*request.speedIndex])));
        c.speedIndex = *request.speedIndex;
    }
    if (request.dataIndex)
        c.dataIndex = *request.dataIndex;
    if (request.parityIndex)
        c.parityIndex = *request.parityIndex;
    if (request.stopIndex)
        c.stopIndex = *request.stopIndex;
    if (request.insertMode)
        c.insertMode = *request.insertMode;
    if (request.sync)
        c.syncText = *request.sync;
    if (request.capacityIndex)
        c.capacityIndex = *request.capacityIndex;
    return c;
}

QString dataLineText(const Choices &choices, const DataLineSources &sources)
{
    const QString speed = QString::fromLatin1(SpeedLabels[choices.speedIndex]).trimmed();
    const QStringList parity{QStringLiteral("bez parity"), QStringLiteral("sudá parita"), QStringLiteral("lichá parita")};
    const QString values = QStringLiteral("%1 Bd, %2 bitů, %3, %4")
                               .arg(speed)
                               .arg(dataBitsOf(choices))
                               .arg(parity.value(choices.parityIndex))
                               .arg(stopBitsOf(choices) == 1 ? QStringLiteral("1 stop bit") : QStringLiteral("2 stop bity"));
    const auto where = [](ChoiceSource s) {
        switch (s) {
        case ChoiceSource::CommandLine:
            return QStringLiteral("z příkazové řádky");
        case ChoiceSource::SettingsFile:
            return QStringLiteral("ze souboru wconfig.cfg");
        case ChoiceSource::UnreadableFile:
            return QStringLiteral("výchozí, wconfig.cfg nelze přečíst");
        case ChoiceSource::Default:
            break;
        }
        return QStringLiteral("výchozí, wconfig.cfg zde není");
    };
    // Grouped by where they came from, in the order of the line.
    const std::pair<QString, ChoiceSource> items[] = {{QStringLiteral("rychlost"), sources.speed},
                                                      {QStringLiteral("data"), sources.dataBits},
                                                      {QStringLiteral("parita"), sources.parity},
                                                      {QStringLiteral("stop bity"), sources.stopBits}};
    QStringList groups;
    QList<ChoiceSource> seen;
    for (const auto &[name, source] : items) {
        if (seen.contains(source))
            continue;
        seen << source;
        QStringList names;
        for (const auto &[other, otherSource] : items)
            if (otherSource == source)
                names << other;
        groups << (names.size() == 4 ? where(source) : names.join(QStringLiteral(", ")) + QLatin1Char(' ') + where(source));
    }
    return QStringLiteral("plním datovou linkou %1 (%2)").arg(values, groups.join(QStringLiteral("; ")));
}

QString lineCount(qint64 count)
{
    if (count == 1)
        return QStringLiteral("1 řádek");
    if (count >= 2 && count <= 4)
        return QStringLiteral("%1 řádky").arg(count);
    return QStringLiteral("%1 řádků").arg(count);
}

QString explicitNode(const Request &request)
{
    if (request.port && !request.port->startsWith(QLatin1String("COM")))
        return *request.port;
    return {};
}

QString malformedComAddress(const Choices &choices)
{
    if (choices.port < 1 || choices.port > PortCount)
        return {};
    const ComNode node = resolveComNode(choices.port);
    QString why;
    if (!isNetworkAddress(node.node) || parseNetAddress(node.node, &why))
        return {};
    const QString from = node.source == NodeSource::Environment
                             ? QStringLiteral("proměnné ORVELIN_COM%1").arg(choices.port)
                             : QStringLiteral("oddílu [ports] souboru orvelin.conf");
    return QStringLiteral("neplatná adresa portu %1 „%2“ z %3: %4").arg(comPortName(choices.port), node.node, from, why);
}

void say(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Flushed so that lines keep their order with messages on stderr when the output goes to a
    // pipe.
    std::fflush(stdout);
}

void complain(const QString &text)
{
    // Kept off standard output, where an emptying without a capture file writes the device's data.
    std::fputs((QStringLiteral("zirctl: ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

int usageError(const QString &text)
{
    complain(text);
    std::fputs("Nápověda: zirctl --help\n", stderr);
    return Usage;
}

void assignNewAdapters()
{
    if (!comNumberLeft())
        return;
    try {
        assignAdapters(findSerialPorts());
    } catch (const Exception &e) {
        complain(e.message() + QLatin1Char('.'));
    }
}

int probe()
{
    QStringList lines;
    for (int n = 1; n <= PortCount; ++n)
        lines << QStringLiteral("Port COM%1 (%2) lze otevřít").arg(n).arg(comPortNode(n));
    ComPort port;
    probePorts(port, [&](int n, const EOpenComm *failure) {
        if (failure)
            lines[n - 1] = failure->message();
    });
    for (const QString &line : lines)
        say(line);
    return Done;
}

} // namespace orv::cli

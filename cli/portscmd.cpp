// ports: what COM1 to COM4 stand for, whether each can be opened, and the
// serial ports found that no COM number stands for.

#include "cli/clicommon.h"

#include "settings/programconfig.h"
#include "ports/portcheck.h"
#include "ports/portlist.h"
#include "serial/portnode.h"

namespace orv::cli {

namespace {

// Detail lines stand under the port's line, indented.
const QString Indent = QStringLiteral("      ");

QString stateText(const PortReport &report)
{
    switch (report.state) {
    case PortReport::State::Free: return report.network ? QStringLiteral("odpovídá") : QStringLiteral("volný");
    case PortReport::State::InUse: return QStringLiteral("používá jiný program");
    case PortReport::State::Refused: return QStringLiteral("nelze otevřít: ") + report.reason;
    case PortReport::State::Unchecked: break;
    }
    return QStringLiteral("nezkoušen");
}

QString sourceText(const PortReport &report, bool givenNow)
{
    switch (report.configured.source) {
    case NodeSource::Environment:
        return QStringLiteral("určen proměnnou ORVELIN_COM%1").arg(report.comNumber);
    case NodeSource::SettingsFile:
        return QStringLiteral("určen souborem %1%2")
            .arg(programIniPath(), givenNow ? QStringLiteral(", přidělen právě teď") : QString());
    case NodeSource::Default:
        break;
    }
    return QStringLiteral("výchozí uzel");
}

// The stable name of the port, from the port list or as configured.
QString stableName(const PortReport &report)
{
    if (report.found && !report.found->byId.isEmpty())
        return report.found->byId;
    if (report.configured.node.startsWith(QLatin1String("/dev/serial/")))
        return report.configured.node;
    return QString();
}

} // namespace

int ports()
{
    const QList<FoundPort> found = findSerialPorts();
    int status = Done;
    QList<int> given;
    try {
        given = assignAdapters(found);
    } catch (const Exception &e) {
        complain(e.message() + QLatin1Char('.'));
        status = FileFailed;
    }

    QStringList standFor;
    ComPort probe;
    for (int n = 1; n <= PortCount; ++n) {
        const PortReport report = checkPort(probe, n, found);
        const QString node = report.node.isEmpty() ? report.configured.node : report.node;
        standFor << node;
        say(QStringLiteral("COM%1  %2  %3").arg(n).arg(node, stateText(report)));
        const QString byId = stableName(report);
        if (!byId.isEmpty())
            say(Indent + QStringLiteral("by-id ") + byId);
        else if (report.configured.node != node)
            say(Indent + QStringLiteral("odkaz ") + report.configured.node);
        if (report.found) {
            if (const QString said = portDescription(*report.found); !said.isEmpty())
                say(Indent + said);
        }
        if (const QString kind = networkKindText(report); !kind.isEmpty())
            say(Indent + kind);
        say(Indent + sourceText(report, given.contains(n)));
    }

    QList<FoundPort> others;
    for (const FoundPort &port : found) {
        if (!standFor.contains(port.node))
            others << port;
    }
    say(QString());
    if (others.isEmpty()) {
        say(QStringLiteral("Další sériové porty: žádné"));
        return status;
    }
    say(QStringLiteral("Další sériové porty, bez čísla COM:"));
    for (const FoundPort &port : others) {
        const QString said = portDescription(port);
        say(said.isEmpty() ? port.node : port.node + QStringLiteral("  ") + said);
        if (!port.byId.isEmpty())
            say(Indent + QStringLiteral("by-id ") + port.byId);
    }
    return status;
}

} // namespace orv::cli

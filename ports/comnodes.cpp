#include "ports/comnodes.h"

#include "core/exception.h"
#include "ports/portlist.h"
#include "settings/programconfig.h"
#include "storage/inifile.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <array>

namespace orv {

namespace {

const QString PortsSection = QStringLiteral("ports");

QString comKey(int comNumber)
{
    return QStringLiteral("COM%1").arg(comNumber);
}

QString defaultNode(int comNumber)
{
    return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
}

QString environmentNode(int comNumber)
{
    const QByteArray variable = "ORVELIN_COM" + QByteArray::number(comNumber);
    return qEnvironmentVariable(variable.constData());
}

} // namespace

ComNode resolveComNode(int comNumber)
{
    if (comNumber < 1 || comNumber > 4)
        return {};
    if (const QString mapped = environmentNode(comNumber); !mapped.isEmpty())
        return {mapped, NodeSource::Environment, {}};
    IniFile file;
    try {
        file = IniFile::read(programIniPath());
    } catch (const EIniRead &e) {
        // Read again at the next opening; no node meanwhile, not the default.
        return {QString(), NodeSource::SettingsFile,
                QStringLiteral("nelze přečíst soubor %1, který určuje jeho uzel: %2").arg(e.path(), e.reason())};
    }
    if (const QString entry = file.value(PortsSection, comKey(comNumber)).value_or(QString()); !entry.isEmpty())
        return {programConfigPath(entry), NodeSource::SettingsFile, {}};
    return {defaultNode(comNumber), NodeSource::Default, {}};
}

QString comPortNode(int comNumber)
{
    return resolveComNode(comNumber).node;
}

QString comPortName(int comNumber)
{
    return QStringLiteral("COM%1").arg(comNumber);
}

PortTarget comPortTarget(int comNumber)
{
    return {comPortName(comNumber), [comNumber] {
                const ComNode found = resolveComNode(comNumber);
                if (!found.unreadable.isEmpty())
                    throw EOpenComm(QStringLiteral("Port %1 nelze otevřít: %2").arg(comPortName(comNumber), found.unreadable),
                                    found.unreadable);
                return found.node;
            }};
}

bool comNumberLeft()
{
    IniFile file;
    try {
        file = IniFile::read(programIniPath());
    } catch (const Exception &) {
        // No number is given from a file that cannot be read: a number
        // written over a file not read would lose what it holds.
        return false;
    }
    for (int n = 1; n <= 4; ++n) {
        if (environmentNode(n).isEmpty() && !file.value(PortsSection, comKey(n)))
            return true;
    }
    return false;
}

QList<int> assignAdapters(const QList<FoundPort> &found)
{
    const QString path = programIniPath();
    IniFile file = IniFile::read(path);

    // What the four numbers stand for now, as written and with links
    // resolved, and which numbers are taken.
    QStringList standFor;
    std::array<bool, 5> taken{};
    for (int n = 1; n <= 4; ++n) {
        const QString mapped = environmentNode(n);
        const std::optional<QString> entry = file.value(PortsSection, comKey(n));
        for (const QString &name : {mapped, programConfigPath(entry.value_or(QString()))}) {
            if (!name.isEmpty())
                standFor << name << QFileInfo(name).canonicalFilePath();
        }
        taken[n] = !mapped.isEmpty() || entry.has_value() || portAt(found, defaultNode(n)) != nullptr;
    }

    QList<int> given;
    for (const FoundPort &port : found) {
        if (!port.adapter || port.byId.isEmpty() || standFor.contains(port.byId) || standFor.contains(port.node))
            continue;
        const auto free = std::find(taken.begin() + 1, taken.end(), false);
        if (free == taken.end())
            break;
        const int n = int(free - taken.begin());
        *free = true;
        file.setValue(PortsSection, comKey(n), port.byId);
        given << n;
    }
    if (!given.isEmpty())
        file.write(path);
    return given;
}

} // namespace orv

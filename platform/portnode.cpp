#include "portnode.h"

#include "exception.h"
#include "inifile.h"
#include "portlist.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orv {

namespace {

// 0, or the errno of a failed stat().
int statNode(const QString &path, struct stat &st)
{
    const QByteArray name = QFile::encodeName(path);
    return ::stat(name.constData(), &st) == 0 ? 0 : errno;
}

// The device nodes that are the kernel's active consoles, as the kernel names
// them, and the devices behind them.
struct ConsoleInfo {
    QStringList paths;
    QList<dev_t> devices;
};

ConsoleInfo activeConsoles()
{
    ConsoleInfo info;
    QStringList names{QStringLiteral("console")};
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly))
        names += QString::fromLatin1(active.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const QString path = QStringLiteral("/dev/") + name;
        info.paths << path;
        struct stat st {};
        if (statNode(path, st) == 0 && S_ISCHR(st.st_mode))
            info.devices << st.st_rdev;
    }
    return info;
}

// Whether `canonicalPath` is one of the kernel's active consoles. Looks only at
// names and device numbers.
bool isConsole(const QString &canonicalPath)
{
    const ConsoleInfo consoles = activeConsoles();
    if (consoles.paths.contains(canonicalPath))
        return true;
    struct stat st {};
    if (statNode(canonicalPath, st) == 0 && S_ISCHR(st.st_mode))
        return consoles.devices.contains(st.st_rdev);
    return false;
}

// Whether the character device `device` belongs to the tty subsystem, or has
// no entry in the device tree at all (pseudo-terminals).
bool inTtySubsystem(dev_t device)
{
    const QString subsystem = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                            .arg(major(device))
                                            .arg(minor(device)))
                                  .canonicalFilePath();
    return subsystem.isEmpty() || subsystem.endsWith(QStringLiteral("/tty"));
}

// Unix 98 pseudo-terminal slaves have the majors 136 to 143.
bool isPtySlave(const QString &canonicalPath, const struct stat &st)
{
    const unsigned int maj = major(st.st_rdev);
    return (maj >= 136 && maj <= 143) || canonicalPath.startsWith(QStringLiteral("/dev/pts/"));
}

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
        return {mapped, NodeSource::Environment};
    IniFile file;
    try {
        file = IniFile::read(programIniPath());
    } catch (const Exception &) {
        // Read again at the next opening; the default meanwhile.
    }
    if (const QString entry = file.value(PortsSection, comKey(comNumber)).value_or(QString()); !entry.isEmpty())
        return {entry, NodeSource::SettingsFile};
    return {defaultNode(comNumber), NodeSource::Default};
}

QString comPortNode(int comNumber)
{
    return resolveComNode(comNumber).node;
}

bool comNumberLeft()
{
    IniFile file;
    try {
        file = IniFile::read(programIniPath());
    } catch (const Exception &) {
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
        for (const QString &name : {mapped, entry.value_or(QString())}) {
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

PortNode examinePortNode(const QString &node)
{
    PortNode result;
    const QString canonical = QFileInfo(node).canonicalFilePath();
    result.path = canonical.isEmpty() ? node : canonical;
    if (isConsole(result.path)) {
        result.fault = PortNode::Console;
        return result;
    }
    struct stat st {};
    if (const int error = statNode(result.path, st); error != 0) {
        result.error = error;
        result.fault = result.error == ENOENT || result.error == ENOTDIR ? PortNode::Missing : PortNode::System;
        return result;
    }
    if (!S_ISCHR(st.st_mode) || !inTtySubsystem(st.st_rdev)) {
        result.fault = PortNode::NotSerial;
        return result;
    }
    result.ptySlave = isPtySlave(result.path, st);
    return result;
}

} // namespace orv

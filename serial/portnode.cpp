#include "serial/portnode.h"


#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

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

} // namespace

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

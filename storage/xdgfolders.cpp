#include "storage/xdgfolders.h"

#include <QDir>

namespace orv {

namespace {

QString xdgFolder(const char *variable, const QString &fallback)
{
    // A relative path in the variable is to be ignored, as the XDG rules say.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + fallback;
}

} // namespace

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

} // namespace orv

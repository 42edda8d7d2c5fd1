#include "settings/programconfig.h"

#include "storage/xdgfolders.h"

#include <QDir>
#include <QFileInfo>

namespace orv {

QString programIniPath()
{
    return configHome() + QStringLiteral("/orvelin/orvelin.conf");
}

QString programDataFolder()
{
    return dataHome() + QStringLiteral("/orvelin");
}

QString programConfigPath(const QString &value)
{
    if (value.startsWith(QLatin1String("~/")))
        return QDir::homePath() + value.mid(1);
    if (value.isEmpty() || QDir::isAbsolutePath(value) || value.contains(QLatin1String("://")))
        return value;
    return QDir::cleanPath(QFileInfo(programIniPath()).absolutePath() + QLatin1Char('/') + value);
}

std::optional<QString> programIniProblem()
{
    try {
        IniFile::read(programIniPath());
    } catch (const Exception &e) {
        return e.message();
    }
    return std::nullopt;
}

bool syncWanted(const IniFile &ini)
{
    const std::optional<QString> sync = ini.value(QStringLiteral("files"), QStringLiteral("sync"));
    return !sync || iniBool(*sync).value_or(true);
}

} // namespace orv

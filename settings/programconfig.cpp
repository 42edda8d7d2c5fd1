#include "settings/programconfig.h"

#include "storage/xdgfolders.h"

namespace orv {

QString programIniPath()
{
    return configHome() + QStringLiteral("/orvelin/orvelin.conf");
}

QString programDataFolder()
{
    return dataHome() + QStringLiteral("/orvelin");
}

bool syncWanted(const IniFile &ini)
{
    const std::optional<QString> sync = ini.value(QStringLiteral("files"), QStringLiteral("sync"));
    return !sync || iniBool(*sync).value_or(true);
}

} // namespace orv

#include "settings/programconfig.h"

#include "core/exception.h"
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

bool syncWanted()
{
    try {
        return syncWanted(IniFile::read(programIniPath()));
    } catch (const Exception &) {
        // A settings file that cannot be read changes nothing: the lines are
        // kept safe, as by default.
    }
    return true;
}

} // namespace orv

#pragma once
// Where the program keeps what Linux needs beyond the 44-byte record: its INI
// file, $XDG_CONFIG_HOME/orvelin/orvelin.conf, and its data folder,
// $XDG_DATA_HOME/orvelin; and the keys of the INI file that belong to no one
// library. The [ports] section is read in ports/comnodes.h, the [journal]
// section in transfer/journal.h.

#include "storage/inifile.h"

#include <QString>

#include <optional>

namespace orv {

// $XDG_CONFIG_HOME/orvelin/orvelin.conf (~/.config/orvelin/orvelin.conf).
QString programIniPath();
// $XDG_DATA_HOME/orvelin (~/.local/share/orvelin).
QString programDataFolder();

// A path as orvelin.conf gives it, as the program uses it: "~/…" is in the
// home folder, a relative path is taken from the folder orvelin.conf is in
// (so that it means the same whatever folder the program is started from),
// and an absolute path or an address ("rfc2217://host:port") stays as it is.
QString programConfigPath(const QString &value);

// What keeps orvelin.conf from being read ("Soubor … nelze přečíst: …"), or
// nothing when it can be read or is not there. While it cannot be read, no
// COM port it could map is opened (ports/comnodes.h), and the program says
// so: the window once at its start, zirctl before any command.
std::optional<QString> programIniProblem();

// Whether the files that keep what a device handed over (the capture file and
// the journal) put each line on stable storage before the device is told to
// delete it: on, unless the program's INI file says
//     [files]
//     sync=false
// (for slow media such as some SD cards, at the risk of losing the lines of
// the last seconds when the power goes).
bool syncWanted(const IniFile &ini);

} // namespace orv

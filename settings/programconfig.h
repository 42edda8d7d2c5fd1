#pragma once
// Where the program keeps what Linux needs beyond the 44-byte record: its INI
// file, $XDG_CONFIG_HOME/orvelin/orvelin.conf, and its data folder,
// $XDG_DATA_HOME/orvelin; and the keys of the INI file that belong to no one
// library. The [ports] section is read in ports/comnodes.h, the [journal]
// section in transfer/journal.h.

#include "storage/inifile.h"

#include <QString>

namespace orv {

// $XDG_CONFIG_HOME/orvelin/orvelin.conf (~/.config/orvelin/orvelin.conf).
QString programIniPath();
// $XDG_DATA_HOME/orvelin (~/.local/share/orvelin).
QString programDataFolder();

// Whether the files that keep what a device handed over (the capture file and
// the journal) put each line on stable storage before the device is told to
// delete it: on, unless the program's INI file says
//     [files]
//     sync=false
// (for slow media such as some SD cards, at the risk of losing the lines of
// the last seconds when the power goes).
bool syncWanted(const IniFile &ini);

} // namespace orv

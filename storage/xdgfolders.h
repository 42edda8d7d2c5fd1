#pragma once
// The user's folders as the XDG base directory rules give them: the one place
// that reads XDG_CONFIG_HOME and XDG_DATA_HOME.

#include <QString>

namespace orv {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
QString configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
QString dataHome();

} // namespace orv

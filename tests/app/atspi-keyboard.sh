#!/usr/bin/env bash
# Runs atspi_keyboard.py on a virtual X display of its own, with a session bus
# of its own and so an accessibility bus of its own (activated on the first
# call to it), and a runtime folder of its own for their sockets.
#   atspi-keyboard.sh ORVELIN ZIRSIM
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- /usr/bin/python3 "$here/atspi_keyboard.py" "$@"

#!/usr/bin/env bash
# Shows what a screen reader sees of Orvelin: runs it on a virtual X display
# with a private session bus and walks its accessible tree through AT-SPI.
# Needs Debian's python3 with: apt-get install xvfb xauth dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0
# Usage: scripts/atspi-check.sh [PROGRAM]   (default build/app/orvelin)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="${1:-$here/../build/app/orvelin}"
# No port is opened: every COM port points at a node that does not exist.
. "$here/safe-env.sh"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
workdir="$(mktemp -d)"
trap 'rm -rf "$workdir"' EXIT
cd "$workdir"
exec xvfb-run -a dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
    sleep 1
    "$0" & app=$!
    sleep 3
    /usr/bin/python3 "$1" "$(basename "$0")" "${2:-0}"
    status=$?
    kill $app $launcher 2>/dev/null
    exit $status
' "$program" "$here/atspi-tree.py" "${LISTEN:-0}"

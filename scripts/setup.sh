#!/usr/bin/env bash
# Installs what Orvelin needs from Debian's archive (as root, or through sudo)
# and builds it into build/: the targets named as arguments, or everything.
set -euo pipefail
cd "$(dirname "$0")/.."

# The second line: the window's test on a virtual X display with the
# accessibility bus, read through AT-SPI and driven with xdotool
# (tests/app/atspi-keyboard.sh).
./scripts/install-packages.sh cmake g++ make qt6-base-dev qt6-serialport-dev fonts-dejavu-core fonts-liberation2 \
    xvfb xauth dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 xdotool \
    qt6-translations-l10n

cmake --preset default >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"

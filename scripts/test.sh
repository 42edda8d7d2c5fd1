#!/usr/bin/env bash
# Installs, builds and runs the whole test suite headless, then makes the
# Debian package and checks it (scripts/package-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The serial port servers the tests of ports on the network run in front of
# the simulator (Debian's ser2net, and pyserial's example RFC 2217 server
# from python3-serial's documentation), each on 127.0.0.1 and a port of its
# own. When ser2net comes in here, the service its package starts is stopped
# again: its default set-up serves /dev/ttyS0, the kernel's console on these
# machines. A ser2net that was there before is left as it was.
had_ser2net=0
dpkg-query -W -f='${Status}' ser2net 2>/dev/null | grep -q "install ok installed" && had_ser2net=1
./scripts/install-packages.sh --no-install-recommends ser2net python3-serial
if [ "$had_ser2net" = 0 ] && command -v systemctl >/dev/null && systemctl is-enabled --quiet ser2net 2>/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo systemctl disable --now ser2net >/dev/null 2>&1 || true
fi
# Every test runs headless with a private runtime folder, and with every COM
# port on a node that does not exist unless it maps one to a pseudo-terminal
# of its own: ctest gives each test that environment (tests/CMakeLists.txt).
# A run that finds no tests (a registration gone wrong) fails.
ctest --test-dir build --output-on-failure --no-tests=error -j2
./scripts/package-check.sh

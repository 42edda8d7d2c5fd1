#!/usr/bin/env bash
# The long run, by hand (not part of the test suite): the window empties a
# simulated device that keeps sending numbered lines, paced at 9600 baud, with
# capture on, headless, for MINUTES minutes (default 60). Every few minutes
# and at the end it prints the window's memory, whether the capture file
# holds every acknowledged line in order, and how fast a click is answered;
# it ends with status 1 when one of them is missed (see bench/bench_longrun.cpp).
# The output is also kept in build/longrun.log.
#
#   scripts/longrun.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
case $minutes in
    '' | *[!0-9]* | 0) echo "usage: $0 [minutes]" >&2; exit 2 ;;
esac
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build -j2 --target zirsim bench_longrun >/dev/null
# Headless, with the device on COM2 and no port on a real node (orvbench::Env).
./build/bench/bench_longrun "$minutes" 2>&1 | tee build/longrun.log

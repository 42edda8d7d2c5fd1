#!/usr/bin/env bash
# Installs, builds and opens Orvelin on the ZIR device simulator: COM2 is the
# simulator's pseudo-terminal, COM1, COM3 and COM4 point at nodes that do not
# exist. Extra arguments go to the simulator (see build/sim/zirsim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh orvelin zirsim >/dev/null

workdir="$(mktemp -d)"
link="$workdir/zir"
./build/sim/zirsim --link "$link" --log "$workdir/zirsim.log" "$@" >"$workdir/zirsim.out" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "the simulator did not start" >&2; exit 1; }

echo "ZIR simulator on $(head -n1 "$workdir/zirsim.out") (COM2); its log: $workdir/zirsim.log"
. scripts/safe-env.sh
export ORVELIN_COM2="$link"
./build/app/orvelin

#!/usr/bin/env bash
# Installs, builds and runs the whole test suite headless, then makes the
# Debian package and checks it (scripts/package-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
# No test may open a real port: every COM port points at a node that does not exist
# unless a test maps it to a pseudo-terminal of its own.
for n in 1 2 3 4; do export ORVELIN_COM$n=/nonexistent/orvelin-com$n; done
ctest --test-dir build --output-on-failure -j2
./scripts/package-check.sh

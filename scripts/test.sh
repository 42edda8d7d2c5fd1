#!/usr/bin/env bash
# Installs, builds and runs the whole test suite headless, then makes the
# Debian package and checks it (scripts/package-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Every test runs headless with a private runtime folder, and with every COM
# port on a node that does not exist unless it maps one to a pseudo-terminal
# of its own: ctest gives each test that environment (tests/CMakeLists.txt).
# A run that finds no tests (a registration gone wrong) fails.
ctest --test-dir build --output-on-failure --no-tests=error -j2
./scripts/package-check.sh

#!/usr/bin/env bash
# Builds everything but the benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the whole test suite
# there. A bad memory access, a leak or undefined behaviour ends the program
# that met it, so the test fails. The Debian packages must be in place
# (./scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

# The preset builds with -O1 and without debug information, which halves the
# build time of -O2 -g; the reports still name the functions. For line
# numbers, add -DCMAKE_CXX_FLAGS="-O1 -g".
cmake --preset asan >/dev/null
cmake --build build-asan -j"$(nproc)"

# ctest gives each test its headless environment and ports on nodes that do
# not exist (tests/CMakeLists.txt).
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j2

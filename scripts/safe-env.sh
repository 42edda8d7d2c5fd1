# Sourced by the scripts that run Orvelin's programs on a development
# machine: no run may open a real serial port. Every COM port points at a node
# that does not exist (a script then points the one it uses at its
# simulator), and Qt's port discovery, which opens every UART node, the
# kernel's console among them, is never asked: ORVELIN_ADAPTERS lists no
# port. With "headless" as argument, also the offscreen platform and a
# private runtime folder (removed by the caller's EXIT trap if it sets one on
# $ORVELIN_RUNTIME).
#
#   . scripts/safe-env.sh [headless]
#
# The test suite's environment is the same rule in tests/CMakeLists.txt, and
# the C++ programs' is orvtest::keepOffRealPorts() (tests/support/testutil.h).
for n in 1 2 3 4; do export "ORVELIN_COM$n=/nonexistent/orvelin-com$n"; done
export ORVELIN_ADAPTERS=
if [ "${1:-}" = headless ]; then
    export QT_QPA_PLATFORM=offscreen
    ORVELIN_RUNTIME="$(mktemp -d)"
    chmod 700 "$ORVELIN_RUNTIME"
    export XDG_RUNTIME_DIR="$ORVELIN_RUNTIME"
fi

#!/usr/bin/env bash
# Makes the Debian package build/orvelin_VERSION_ARCH.deb: installs what it
# needs from Debian's archive (as root, or through sudo), builds the programs
# into build/, packs them with CPack and checks the package with lintian.
#   --no-lintian   leave out the lintian check
set -euo pipefail
cd "$(dirname "$0")/.."

lint=1
for arg in "$@"; do
    case $arg in
        --no-lintian) lint=0 ;;
        *) echo "usage: $0 [--no-lintian]" >&2; exit 2 ;;
    esac
done

# dpkg-shlibdeps (dpkg-dev) and file find the libraries the programs need.
packages=(dpkg-dev file desktop-file-utils)
((lint)) && packages+=(lintian)
./scripts/install-packages.sh "${packages[@]}"

# The build tools and libraries, and only what the package holds.
./scripts/setup.sh package_contents

rm -f build/orvelin_*.deb
(cd build && cpack -G DEB >/dev/null)
debs=(build/orvelin_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }

if ((lint)); then
    # lintian ends with a failure on errors; warnings are shown.
    lintian --pedantic "${debs[0]}" 2> >(grep -v 'running with root privileges' >&2)
fi
echo "${debs[0]}"

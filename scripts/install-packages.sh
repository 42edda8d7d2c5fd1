#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet, from Debian's
# archive, as root or through sudo. Leading options (such as
# --no-install-recommends) go to apt-get install.
#   install-packages.sh [APT-OPTION...] PACKAGE...
set -euo pipefail
options=()
while (($#)) && [[ $1 == -* ]]; do
    options+=("$1")
    shift
done
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=120 "${options[@]}" "${missing[@]}"

#!/usr/bin/env bash
# Makes the Debian package and checks it as a user meets it: what it holds, the
# desktop entry, the icon and the manual pages (read by man, from man-db, which
# it installs); then installs it with apt-get, runs the installed programs
# without a display, and removes it again unless it was installed before.
# Installing needs root or sudo without a password; without either the check
# is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# Output is read whole (<<<) rather than piped into grep -q, whose early exit
# would fail the pipe under pipefail.

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        sudo="sudo"
    else
        echo "package check skipped: installing the package needs root or sudo" >&2
        exit 0
    fi
fi

failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }

# man reads the manual pages as a user would; a fresh Debian has no man-db.
./scripts/install-packages.sh man-db
./scripts/package.sh --no-lintian >/dev/null
debs=(build/orvelin_*.deb)
deb=${debs[0]}
echo "== $deb"
dpkg-deb -c "$deb"

version=$(dpkg-deb -f "$deb" Version)
program_version=${version%-*}
[ "$version" = "$(dpkg-parsechangelog -l packaging/changelog -S Version)" ] \
    || fail "the package is $version, the newest entry of packaging/changelog is not"
grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$deb" Depends)" \
    || fail "the dependencies do not name the Qt libraries: $(dpkg-deb -f "$deb" Depends)"

programs=(orvelin zirsim zirctl)
sizes=(16 22 24 32 48 64 128 256)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

expected=(usr/share/applications/orvelin.desktop
          usr/share/doc/orvelin/copyright usr/share/doc/orvelin/changelog.Debian.gz
          usr/share/doc/orvelin/README.Debian)
for p in "${programs[@]}"; do expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz"); done
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x$s/apps/orvelin.png"); done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "the package lacks /$f"; done

desktop-file-validate "$root/usr/share/applications/orvelin.desktop" \
    || fail "desktop-file-validate finds errors in the desktop entry"

for s in "${sizes[@]}"; do
    icon="$root/usr/share/icons/hicolor/${s}x$s/apps/orvelin.png"
    [ -f "$icon" ] || continue
    grep -q "^PNG image data, $s x $s," <<<"$(file -b "$icon")" \
        || fail "the ${s}px icon is $(file -b "$icon")"
done

# Manual pages: gzip without a name or a time stamp, and no warnings from man.
for gz in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/orvelin/changelog.Debian.gz; do
    # Flags 00 (no name) and a time stamp of 0.
    header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
    [ "$header" = 1f8b080000000000 ] || fail "$(basename "$gz") is not gzip -n (header $header)"
    gzip -t "$gz" || fail "$(basename "$gz") is damaged"
done
if command -v man >/dev/null; then
    for page in "$root"/usr/share/man/man1/*.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    done
else
    fail "man is missing after installing man-db: the manual pages were not checked"
fi

installed_before=0
[ "$(dpkg-query -W -f='${Status}' orvelin 2>/dev/null)" = "install ok installed" ] && installed_before=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall -o DPkg::Lock::Timeout=120 "./$deb" >/dev/null

# Without a display or a platform chosen: the answers come before Qt starts.
run() { env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
for p in "${programs[@]}"; do
    out=$(run "/usr/bin/$p" --version) || fail "/usr/bin/$p --version ends with status $?"
    [ "$out" = "$p $program_version" ] || fail "/usr/bin/$p --version says \"$out\", not \"$p $program_version\""
done
help=$(run /usr/bin/orvelin --help) || fail "/usr/bin/orvelin --help ends with status $?"
for word in ORVELIN_COM1 ORVELIN_COM4 wconfig.cfg dialout; do
    grep -q "$word" <<<"$help" || fail "orvelin --help does not name $word"
done

if ((installed_before == 0)); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=120 orvelin >/dev/null
    [ ! -e /usr/bin/orvelin ] || fail "removing the package leaves /usr/bin/orvelin"
fi

if ((failures)); then
    echo "package check: $failures failures" >&2
    exit 1
fi
echo "package check passed in $((SECONDS - start)) s"

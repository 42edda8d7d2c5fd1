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

# man reads the manual pages as a user would; a fresh Debian has no man-db;
# appstreamcli reads the metainfo as software centres do.
./scripts/install-packages.sh man-db appstream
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

metainfo=usr/share/metainfo/org.example.orvelin.metainfo.xml
expected=(usr/share/applications/orvelin.desktop "$metainfo"
          usr/share/bash-completion/completions/zirctl
          usr/share/doc/orvelin/copyright usr/share/doc/orvelin/changelog.Debian.gz
          usr/share/doc/orvelin/README.Debian)
for p in "${programs[@]}"; do
    expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz" "usr/share/man/cs/man1/$p.1.gz")
done
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x$s/apps/orvelin.png"); done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "the package lacks /$f"; done

desktop-file-validate "$root/usr/share/applications/orvelin.desktop" \
    || fail "desktop-file-validate finds errors in the desktop entry"

# Software centres list the program from its metainfo, whose launchable is the
# desktop file; the desktop file's name and the window's X11 class are one.
appstreamcli validate --no-net "$root/$metainfo" || fail "appstreamcli validate finds errors in the metainfo"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$root/$metainfo")
[ "$launchable" = orvelin.desktop ] || fail "the metainfo launches \"$launchable\", not orvelin.desktop"
grep -qx 'StartupWMClass=orvelin' "$root/usr/share/applications/orvelin.desktop" \
    || fail "the desktop entry does not name the window's class orvelin"
for shot in $(sed -n 's:.*<image>.*/\([^/]*\.png\)</image>.*:\1:p' "$root/$metainfo"); do
    [ -f "docs/$shot" ] || fail "the metainfo shows $shot, which docs/ does not hold"
done

for s in "${sizes[@]}"; do
    icon="$root/usr/share/icons/hicolor/${s}x$s/apps/orvelin.png"
    [ -f "$icon" ] || continue
    grep -q "^PNG image data, $s x $s," <<<"$(file -b "$icon")" \
        || fail "the ${s}px icon is $(file -b "$icon")"
done

# Manual pages: gzip without a name or a time stamp, and no warnings from man.
for gz in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/man/cs/man1/*.gz \
          "$root"/usr/share/doc/orvelin/changelog.Debian.gz; do
    # Flags 00 (no name) and a time stamp of 0.
    header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
    [ "$header" = 1f8b080000000000 ] || fail "$(basename "$gz") is not gzip -n (header $header)"
    gzip -t "$gz" || fail "$(basename "$gz") is damaged"
done
if command -v man >/dev/null; then
    for page in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/man/cs/man1/*.gz; do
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

# Installed: found by AppStream as a software centre finds it, the Czech page
# shown under a Czech locale, the completion loaded by bash.
$sudo appstreamcli refresh-cache --force >/dev/null 2>&1 || true
grep -q '^Identifier: org.example.orvelin' <<<"$(appstreamcli get org.example.orvelin 2>&1)" \
    || fail "appstreamcli get org.example.orvelin does not find the installed program"
for p in "${programs[@]}"; do
    page=$(LANGUAGE=cs LC_ALL=C.UTF-8 man -w "$p" 2>/dev/null) || true
    [ "$page" = "/usr/share/man/cs/man1/$p.1.gz" ] || fail "man in Czech finds \"$page\" for $p"
done
completion=$(bash -c '. /usr/share/bash-completion/completions/zirctl
    COMP_WORDS=(zirctl --port ""); COMP_CWORD=2; _zirctl; echo "${COMPREPLY[*]}"')
[ "$completion" = "COM1 COM2 COM3 COM4" ] || fail "the installed completion offers \"$completion\" after --port"

if ((installed_before == 0)); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=120 orvelin >/dev/null
    [ ! -e /usr/bin/orvelin ] || fail "removing the package leaves /usr/bin/orvelin"
fi

if ((failures)); then
    echo "package check: $failures failures" >&2
    exit 1
fi
echo "package check passed in $((SECONDS - start)) s"

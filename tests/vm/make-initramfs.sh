#!/usr/bin/env bash
# Builds the base archive of the test machine, once per set of inputs:
#   make-initramfs.sh [--modules "NAME..."] KERNEL_VERSION OUT_DIR PROGRAM...
# It holds busybox, modules of the given kernel (those named, by default the
# USB serial drivers, each after the modules it needs; /modules/order lists
# them in the order the machine loads them), the programs named (with every
# library they load and the dynamic loader) and the files of tests/vm/. The
# archive is kept as OUT_DIR/base-KEY.cpio.gz, KEY a hash of everything that
# went into it; an archive with the same key is reused, older ones in OUT_DIR
# go. Prints the archive's path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
wanted="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"
if [ "${1:-}" = --modules ]; then
    wanted="$2"
    shift 2
fi
kver="$1" out="$2"
shift 2
programs=("$@")
moddir="/lib/modules/$kver"

# The modules in load order: each after those modules.dep says it needs
# (listed there last needed first), each once.
modules=() module_files=()
add_module() {
    local name=$1 entry dep
    entry=$(grep -E "(^|/)$name\.ko:" "$moddir/modules.dep" | head -n 1) || true
    [ -n "$entry" ] || { echo "make-initramfs: no module $name in $moddir" >&2; exit 1; }
    for dep in $(echo "${entry#*:}" | tr ' ' '\n' | tac); do
        add_module "$(basename "$dep" .ko)"
    done
    for dep in "${modules[@]}"; do
        [ "$dep" = "$name" ] && return 0
    done
    modules+=("$name")
    module_files+=("$moddir/${entry%%:*}")
}
for m in $wanted; do
    add_module "$m"
done

# Every file that goes in, as "SOURCE DEST" lines.
inputs() {
    echo "/bin/busybox /bin/busybox"
    local i
    for i in "${!modules[@]}"; do
        echo "${module_files[$i]} /modules/${modules[$i]}.ko"
    done
    local p lib
    for p in "${programs[@]}"; do
        echo "$p /bin/$(basename "$p")"
        # A static program has no libraries ("not a dynamic executable").
        ldd "$p" 2>/dev/null | awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' | while read -r lib; do
            echo "$(readlink -f "$lib") $lib"
        done
    done | sort -u
    echo "$here/init /init"
    echo "$here/mdev.conf /etc/mdev.conf"
    echo "$here/serial-by-id /lib/mdev/serial-by-id"
}

list=$(inputs)
key=$( { echo "$list"; echo "$list" | awk '{print $1}' | xargs sha256sum; sha256sum "$0"; } | sha256sum | cut -c1-16)
archive="$out/base-$key.cpio.gz"
if [ -s "$archive" ]; then
    echo "$archive"
    exit 0
fi

mkdir -p "$out"
root=$(mktemp -d "$out/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,checks,modules,etc,lib/mdev}
while read -r src dest; do
    mkdir -p "$root$(dirname "$dest")"
    cp "$src" "$root$dest"
done <<<"$list"
# Debug information is most of a program's size and nothing the machine needs.
for p in "${programs[@]}"; do
    strip --strip-debug "$root/bin/$(basename "$p")"
done
printf '%s\n' "${modules[@]}" >"$root/modules/order"
chmod 755 "$root/init" "$root/lib/mdev/serial-by-id"
ln -s busybox "$root/bin/sh"
# The other applets of busybox are linked at boot (busybox --install).
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0 | gzip -1) >"$archive.tmp"
mv "$archive.tmp" "$archive"
# Older archives of other inputs go.
find "$out" -maxdepth 1 -name 'base-*.cpio.gz' ! -name "$(basename "$archive")" -delete
echo "$archive"

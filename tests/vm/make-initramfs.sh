#!/usr/bin/env bash
# Builds the base archive of the test machine, once per set of inputs:
#   make-initramfs.sh KERNEL_VERSION OUT_DIR PROGRAM...
# It holds busybox, the USB serial modules of the given kernel, the programs
# named (with every library they load and the dynamic loader) and the files of
# tests/vm/. The archive is kept as OUT_DIR/base-KEY.cpio.gz, KEY a hash of
# everything that went into it; an archive with the same key is reused.
# Prints the archive's path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kver="$1" out="$2"
shift 2
programs=("$@")
moddir="/lib/modules/$kver"
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

# Every file that goes in, as "SOURCE DEST" lines.
inputs() {
    echo "/bin/busybox /bin/busybox"
    local m path
    for m in "${modules[@]}"; do
        path=$(find "$moddir/kernel" -name "$m.ko" -print -quit)
        [ -n "$path" ] || { echo "make-initramfs: no module $m in $moddir" >&2; exit 1; }
        echo "$path /modules/$m.ko"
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
chmod 755 "$root/init" "$root/lib/mdev/serial-by-id"
ln -s busybox "$root/bin/sh"
# The other applets of busybox are linked at boot (busybox --install).
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0 | gzip -1) >"$archive.tmp"
mv "$archive.tmp" "$archive"
# Older archives of other inputs go.
find "$out" -maxdepth 1 -name 'base-*.cpio.gz' ! -name "$(basename "$archive")" -delete
echo "$archive"

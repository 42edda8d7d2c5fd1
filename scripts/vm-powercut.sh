#!/usr/bin/env bash
# Power cuts during an emptying onto an ext4 disk, in the QEMU machine of
# vm-test.sh: zirctl empties a ZIR simulator on this host into a capture file
# on the machine's disk, QEMU is killed at a random moment, and the file read
# off the disk image on this host (after e2fsck replays the journal) must hold
# every line the simulator saw acknowledged. CUTS cuts with syncing on
# (default 6), then one with [files] sync=false, which should lose lines.
#   vm-powercut.sh [CUTS [SEED]]
# Installs what it needs from Debian's archive and builds zirctl and zirsim;
# prints one line per cut and a verdict; exit status 0 when no cut with
# syncing on lost a line and the one without did, 1 when a cut with syncing
# on lost a line, 2 when the run proves nothing (see tests/vm/powercut.py).
# Takes a few minutes (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
cuts=${1:-6}
seed=()
[ $# -lt 2 ] || seed=(--seed "$2")

# The kernel package wants a tool that makes initramfs images; the smallest
# one comes along where none is installed yet.
initramfs_tool=()
if ! dpkg-query -W -f='${Status}\n' initramfs-tools dracut tiny-initramfs 2>/dev/null | grep -q "install ok installed"; then
    initramfs_tool=(tiny-initramfs)
fi
./scripts/install-packages.sh --no-install-recommends qemu-system-x86 linux-image-amd64 busybox-static cpio \
    gzip python3 e2fsprogs "${initramfs_tool[@]}"
./scripts/setup.sh zirctl zirsim

kver=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | sed -n 's/^linux-image-\([^ ,]*\).*/\1/p')
kernel="/boot/vmlinuz-$kver"
if [ ! -r "$kernel" ] || [ ! -d "/lib/modules/$kver/kernel" ]; then
    echo "vm-powercut: no kernel $kver with its modules after the install" >&2
    exit 1
fi

# The machine needs the virtio disk and ext4 (crc32c is what ext4 checksums
# its metadata with; the kernel asks for it by name, not as a dependency).
out=build/vm-powercut
base=$(tests/vm/make-initramfs.sh --modules "crc32c_generic virtio_pci virtio_blk ext4" "$kver" "$out" \
    build/cli/zirctl)

status=0
/usr/bin/python3 -B tests/vm/powercut.py --build build --kernel "$kernel" --base "$base" --work "$out/run" \
    --cuts "$cuts" "${seed[@]}" || status=$?
echo "vm-powercut: $(($(date +%s) - started)) s in all"
exit $status

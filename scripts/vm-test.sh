#!/usr/bin/env bash
# zirctl on real serial drivers: a 16550 UART (8250 driver) and an FTDI USB
# adapter (ftdi_sio), in a QEMU machine with Debian's kernel, each joined to a
# ZIR simulator on this host. Installs what it needs from Debian's archive,
# builds zirctl and zirsim, boots the machine and runs tests/vm/checks.sh in
# it; prints one line per check and "N passed, M failed", and ends with status
# 1 when a check failed, 2 when none did but the machine itself failed before
# its checks were done (a line "MACHINE FAILED ..." with QEMU's signal or
# status and its core). Takes a few minutes (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

# The kernel package wants a tool that makes initramfs images; the smallest
# one comes along where none is installed yet.
initramfs_tool=()
if ! dpkg-query -W -f='${Status}\n' initramfs-tools dracut tiny-initramfs 2>/dev/null | grep -q "install ok installed"; then
    initramfs_tool=(tiny-initramfs)
fi
./scripts/install-packages.sh --no-install-recommends qemu-system-x86 linux-image-amd64 busybox-static cpio \
    gzip python3 gcc libc6-dev pkg-config "${initramfs_tool[@]}"
./scripts/setup.sh zirctl zirsim

# The kernel that linux-image-amd64 stands for, and its modules.
kver=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | sed -n 's/^linux-image-\([^ ,]*\).*/\1/p')
kernel="/boot/vmlinuz-$kver"
if [ ! -r "$kernel" ] || [ ! -d "/lib/modules/$kver/kernel" ]; then
    echo "vm-test: no kernel $kver with its modules after the install" >&2
    exit 1
fi

# The two small programs of the bed: linetool (static, looks at a port from
# beside zirctl) and portinfo (what Qt's port enumeration reports).
out=build/vm
mkdir -p "$out"
if [ ! "$out/linetool" -nt tests/vm/linetool.c ]; then
    gcc -static -O2 -Wall -o "$out/linetool" tests/vm/linetool.c
fi
if [ ! "$out/portinfo" -nt tests/vm/portinfo.cpp ]; then
    # shellcheck disable=SC2046 # pkg-config's flags are words
    g++ -std=c++17 -O1 -fPIC -o "$out/portinfo" tests/vm/portinfo.cpp $(pkg-config --cflags --libs Qt6SerialPort Qt6Core)
fi
base=$(tests/vm/make-initramfs.sh "$kver" "$out" build/cli/zirctl "$out/portinfo" "$out/linetool")

status=0
/usr/bin/python3 -B tests/vm/runner.py --build build --kernel "$kernel" --base "$base" --work "$out/run" || status=$?
echo "vm-test: $(($(date +%s) - started)) s in all; the guest's console is in $out/run/console.log"
exit $status

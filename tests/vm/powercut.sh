#!/bin/sh
# The machine's side of a power cut (run as /checks/run.sh): mounts the ext4
# disk made on the host (/dev/vda, default options: data=ordered, a journal
# commit every 5 s), then empties the simulator behind /dev/ttyS1 (COM2) into
# a capture file on that disk until the host pulls the plug. The program's
# own data folder (XDG_DATA_HOME) is on the disk too; its settings
# (/checks/orvelin.conf) are not.
#
# Lines on the console for the host: "@@INFO ..." (for the record),
# "@@EMPTYING" when zirctl starts, "@@END" when the machine gives up before
# the cut (the disk did not mount, or zirctl ended on its own).
export LANG=C.UTF-8
disk=/mnt/zir
stty -echo 2>/dev/null

info() { echo "@@INFO $*"; }
give_up() {
    info "$*"
    echo "@@END"
    exit 1
}

mkdir -p "$disk"
i=0
while [ ! -b /dev/vda ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
mount -t ext4 /dev/vda "$disk" 2>/tmp/mount.err || give_up "the disk did not mount: $(cat /tmp/mount.err)"
info "disk: ext4 mounted with $(grep -E '^(data=|commit=|delalloc|barrier)' /proc/fs/ext4/vda/options | tr '\n' ' ')"
info "page cache: dirty data written out after $(cat /proc/sys/vm/dirty_expire_centisecs)0 ms," \
    "looked for every $(cat /proc/sys/vm/dirty_writeback_centisecs)0 ms"

export XDG_CONFIG_HOME=/tmp/config XDG_DATA_HOME="$disk/data"
mkdir -p "$XDG_CONFIG_HOME/orvelin"
cp /checks/orvelin.conf "$XDG_CONFIG_HOME/orvelin/orvelin.conf"
cd /tmp || give_up "no /tmp"

echo "@@EMPTYING"
zirctl --port COM2 empty --capture "$disk/capture.txt" </dev/null >/tmp/out 2>/tmp/err
status=$?
give_up "zirctl ended before the cut, status $status: $(head -c 300 /tmp/err | tr '\n' ' ')"

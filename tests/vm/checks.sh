#!/bin/sh
# The checks run inside the test machine, against a ZIR simulator on the host
# behind each port: the 16550 UART /dev/ttyS1 (COM2) and the FTDI USB adapter.
#
# Every check ends in one line on the console, "@@HOST check NAME key=value...",
# with what the machine saw (exit status, output, the capture file, the line
# settings in force); the host answers "@@OK" once it has read the simulator's
# side. Other requests to the host: "session PORT INTERFACE [SIMULATOR
# OPTIONS]" (a new simulator behind the port), "unplug" and "plug" (the USB
# adapter), "done". Lines "@@INFO ..." are observations for the record.
export LANG=C.UTF-8
serial=ZIR12345 # the adapter's serial number, as the host gives it to QEMU
work=/tmp/checks
mkdir -p "$work"
stty -echo 2>/dev/null

host() {
    echo "@@HOST $*"
    read -r reply
    case $reply in
        @@OK*) return 0 ;;
        *) info "the host refused \"$1\": $reply"; return 1 ;;
    esac
}
info() { echo "@@INFO $*"; }
ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
b64() { base64 -w 0 "$1"; }
args64() { printf '%s\0' "$@" | base64 -w 0; }
capinfo() { [ -f "$1" ] && echo "$(sha256sum <"$1" | cut -c1-64):$(wc -c <"$1")" || echo none; }

# The adapter's stable name, made by mdev from what the driver reports, and
# its number on the USB bus, which is new each time it is plugged in.
usb_link() { ls /dev/serial/by-id/*"$serial"* 2>/dev/null | head -n 1; }
usb_number() {
    local link
    link=$(usb_link)
    [ -n "$link" ] && cat "$(readlink -f "/sys/class/tty/$(basename "$(readlink -f "$link")")/device/../..")/devnum" 2>/dev/null
}
# wait_usb [OLD-NUMBER]: until the adapter is there (and is not OLD-NUMBER,
# whose link may not be gone yet), for up to 10 s.
wait_usb() {
    local i=0 number
    while [ $i -lt 100 ]; do
        number=$(usb_number)
        [ -n "$number" ] && [ "$number" != "${1:-}" ] && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
# What zirctl is given as the port, and the node behind it.
port_arg() { [ "$1" = uart ] && echo COM2 || usb_link; }
port_node() { [ "$1" = uart ] && echo /dev/ttyS1 || readlink -f "$(usb_link)"; }

# session PORT INTERFACE [SIMULATOR OPTIONS]: a new simulator behind the port
# (the adapter is pulled and plugged in again on the new one).
session() {
    before=$(usb_number)
    host session "$@" || return 1
    [ "$1" = usb ] && ! wait_usb "$before" && { info "the adapter did not come back"; return 1; }
    return 0
}

# step PORT NAME ZIRCTL-ARGS...: one zirctl command on the port, with the line
# settings watched beside it; a capture file named by --capture is reported.
step() {
    port=$1 name=$2
    shift 2
    node=$(port_node "$port")
    capture=""
    prev=""
    for a in "$@"; do [ "$prev" = --capture ] && capture=$a; prev=$a; done
    [ -n "$capture" ] && rm -f "$capture"
    start=$(ms)
    linetool watch "$node" "$work/line" zirctl --port "$(port_arg "$port")" "$@" \
        <"/dev/null" >"$work/out" 2>"$work/err"
    status=$?
    took=$(($(ms) - start))
    host check "$port/$name" status=$status ms=$took args=$(args64 "$@") out=$(b64 "$work/out") \
        err=$(b64 "$work/err") line=$(b64 "$work/line") cap=$(capinfo "$capture")
}

# The same commands on each port at both profiles; the host runs them on a
# pseudo-terminal too and compares. The data line has odd parity and 7 bits.
data="--speed 2400 --parity odd --data 7 --stop 2"
profile_steps() {
    port=$1 iface=$2
    # A small memory: the 64 kB fill goes over the wire whole, the emptying
    # that follows takes the first 8 kB (the rest is counted as overflow).
    session "$port" "$iface" --capacity 8192 || return
    step "$port" "$iface/configure" --interface "$iface" configure $data --sync 1A --insert time
    step "$port" "$iface/set-clock" --interface "$iface" set-clock "05-06-24 09:05:03"
    step "$port" "$iface/read-clock" --interface "$iface" read-clock
    step "$port" "$iface/fill-file" --interface "$iface" fill --file /checks/source.txt $data
    step "$port" "$iface/fill-lines" --interface "$iface" fill --capacity 64k $data
    step "$port" "$iface/empty" --interface "$iface" empty --capture "$work/$port-$iface.cap" --quiet-polls 1
}

# What the kernel and Qt report about the ports, then zirctl's list.
ports_check() {
    usbdev=$(dirname "$(readlink -f "/sys/class/tty/$(basename "$(port_node usb)")/device/..")")
    for f in idVendor idProduct manufacturer product serial; do
        printf '%s=%s\n' "$f" "$(cat "$usbdev/$f" 2>/dev/null)"
    done >"$work/usb"
    info "sysfs of the adapter: $(tr '\n' ' ' <"$work/usb")by-id $(usb_link)"
    info "sysfs of ttyS1: type=$(cat /sys/class/tty/ttyS1/type) port=$(cat /sys/class/tty/ttyS1/port)" \
        "irq=$(cat /sys/class/tty/ttyS1/irq) uartclk=$(cat /sys/class/tty/ttyS1/uartclk)"
    portinfo 2>&1 | while read -r line; do info "Qt lists $line"; done
    zirctl ports </dev/null >"$work/out" 2>"$work/err"
    host check ports status=$? out=$(b64 "$work/out") err=$(b64 "$work/err") usb=$(b64 "$work/usb")
}

# A program that holds the port with flock keeps zirctl out.
flock_check() {
    port=$1 iface=$2
    node=$(port_node "$port")
    linetool hold "$node" >"$work/hold" 2>&1 &
    holder=$!
    i=0
    while ! grep -q held "$work/hold" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    zirctl --port "$(port_arg "$port")" --interface "$iface" read-clock </dev/null >"$work/out" 2>"$work/err"
    status=$?
    kill $holder
    wait $holder 2>/dev/null
    host check "$port/flock" status=$status held=$(b64 "$work/hold") out=$(b64 "$work/out") err=$(b64 "$work/err")
}

lines_in() { [ -f "$1" ] && echo $(($(wc -c <"$1") / 56)) || echo 0; }
alive() { kill -0 "$1" 2>/dev/null; }
# wait_lines FILE N PID SECONDS: until FILE holds N lines or PID has ended.
wait_lines() {
    i=0
    while alive "$3" && [ "$(lines_in "$1")" -lt "$2" ] && [ $i -lt $(($4 * 10)) ]; do
        sleep 0.1
        i=$((i + 1))
    done
}

# unplug_check NAME ZIRCTL-EMPTY-OPTIONS...: the adapter is pulled during an
# emptying into a capture file and plugged in again a second later. By
# default the emptying goes on and is stopped with Ctrl+C once ten more lines
# have come in; with --reconnect 0, zirctl ends on its own.
unplug_check() {
    name=$1
    shift
    cap="$work/$name.cap"
    rm -f "$cap" "$work/raw"
    link=$(usb_link)
    node=$(readlink -f "$link")
    number=$(usb_number)
    start=$(ms)
    zirctl --port "$link" empty --capture "$cap" "$@" </dev/null >"$work/out" 2>"$work/err" &
    pid=$!
    wait_lines "$cap" 20 $pid 30
    before=$(lines_in "$cap")
    unplugged=no
    if alive $pid; then
        linetool unplug "$node" >"$work/raw" 2>&1 &
        raw=$!
        sleep 0.2
        host unplug && unplugged=yes
        wait $raw
        sleep 1
        host plug
        wait_usb "$number"
        info "$name: the adapter came back as $(readlink -f "$(usb_link)")"
        case " $* " in
            *" --reconnect 0 "*) ;;
            *)
                wait_lines "$cap" $(($(lines_in "$cap") + 10)) $pid 30
                alive $pid && kill -INT $pid
                ;;
        esac
    fi
    i=0
    while alive $pid && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
    alive $pid && kill -KILL $pid
    wait $pid
    status=$?
    took=$(($(ms) - start))
    host check "usb/$name" status=$status ms=$took unplugged=$unplugged before=$before out=$(b64 "$work/out") \
        err=$(b64 "$work/err") raw=$(b64 "$work/raw" 2>/dev/null) capdata=$(b64 "$cap" 2>/dev/null) \
        args=$(args64 "$@")
}

info "machine up $(cut -d' ' -f1 /proc/uptime) s"
if wait_usb; then
    info "adapter at $(usb_link) -> $(port_node usb) after $(cut -d' ' -f1 /proc/uptime) s"
else
    info "no USB adapter appeared"
fi
ports_check
for port in uart usb; do
    for iface in rs232 rs485; do
        profile_steps $port $iface
    done
    flock_check $port rs485
done
session usb rs232 --feed && {
    unplug_check unplug-empty --reconnect 0
    session usb rs232 --feed && unplug_check unplug-reconnect
}
info "checks done at $(cut -d' ' -f1 /proc/uptime) s"
host done

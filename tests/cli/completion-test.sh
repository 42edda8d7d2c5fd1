#!/usr/bin/env bash
# zirctl's completion in bash, as bash runs it: the completion sourced, the
# words of a command line and the word being typed given as bash gives them
# (COMP_WORDS, COMP_CWORD), and what it offers read from COMPREPLY. Also that
# every option zirctl's usage names is offered, so that the two stay together.
#   completion-test.sh COMPLETION-FILE ZIRCTL
set -u
# shellcheck source=/dev/null
. "$1"
zirctl=$2
passed=0
failed=0

# What the completion offers, sorted, for the words given, the last one being
# typed.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _zirctl
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

expect() {
    local expected=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" = "$expected" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL: ${*}: offered '$got', not '$expected'"
        failed=$((failed + 1))
    fi
}

commands="--help --interface --model --port --version configure empty fill ports probe read-clock set-clock"
expect "$commands" zirctl ""
expect "configure" zirctl co
expect "COM1 COM2 COM3 COM4" zirctl --port ""
expect "COM3" zirctl --port COM3
expect "/dev/null" zirctl --port /dev/nul
expect "$commands" zirctl --port COM2 ""
expect "rs232 rs485" zirctl --interface ""
expect "01 02" zirctl set-clock --model ""
expect "even none odd" zirctl configure --parity ""
expect "19200" zirctl configure --speed 19
expect "7 8" zirctl fill --data ""
expect "date" zirctl --model 01 configure --insert d
expect "128k 256k 512k 64k" zirctl fill --capacity ""
expect "" zirctl configure --sync ""
expect "--data --insert --interface --model --parity --port --speed --stop --sync" zirctl configure --
expect "--capacity --data --file --interface --model --parity --port --speed --stop" zirctl fill --file x.txt --
expect "--capture --interface --model --port --quiet-polls --reconnect" zirctl empty --
expect "--interface --model --now --port" zirctl set-clock --
expect "--interface --model --port" zirctl --port COM1 read-clock ""

# File names, blanks in them included, folders too.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/zir 1.txt" "$folder/zir2.txt"
mkdir "$folder/zirs"
expect "$folder/zir 1.txt $folder/zir2.txt $folder/zirs" zirctl fill --file "$folder/zir"
expect "$folder/zir2.txt" zirctl --port COM2 empty --capture "$folder/zir2"

# Every option the usage names is offered somewhere.
all=" $(offered zirctl --) "
for c in configure set-clock fill empty; do all+=" $(offered zirctl "$c" --) "; done
for option in $("$zirctl" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    if [[ $all == *" $option "* ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL: zirctl --help names $option, which is never offered"
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

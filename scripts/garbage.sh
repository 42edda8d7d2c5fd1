#!/usr/bin/env bash
# Runs the window against a simulated device that sends garbage on seed after
# seed, for a given time: emptying with a capture file, and "Nastav" and
# "Prečti z ZIR" (tests/app/tst_garbage_*). Every seed drives one window and one device
# with a plan of its own: content, pacing, pauses, a hang-up and return.
#
#   ./scripts/garbage.sh [SECONDS] [FIRST_SEED]     (default 600 s, seed 1000)
#
# Prints a line per batch and at the end how many seeds ran and which failed;
# the output of a failing batch is kept in the folder it names. A failing
# seed is run again on its own with
#   ORVELIN_GARBAGE_SEEDS=SEED:1 build/tests/app/tst_garbage_emptying
# (or tst_garbage_setup), with the variables set below. Exit status 1 when a
# seed failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
seed=${2:-1000}
batch=5
[[ "$seconds" =~ ^[0-9]+$ && "$seed" =~ ^[0-9]+$ && "$seed" -gt 0 ]] || {
    echo "usage: $0 [SECONDS] [FIRST_SEED > 0]" >&2
    exit 2
}

./scripts/setup.sh tst_garbage_emptying tst_garbage_setup >/dev/null

# No run may open a real port: the tests map COM2 to the simulator.
. scripts/safe-env.sh headless
logs="$(mktemp -d /tmp/orvelin-garbage.XXXXXX)"
# The programs run from a copy, so that a rebuild meanwhile changes nothing.
bin="$(mktemp -d)"
trap 'rm -rf "$bin"' EXIT
cp build/tests/app/tst_garbage_emptying build/tests/app/tst_garbage_setup "$bin/"

declare -A ran=() failed=()
failures=()
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
    for test in tst_garbage_emptying tst_garbage_setup; do
        log="$logs/$test-$seed.log"
        status=0
        ORVELIN_GARBAGE_SEEDS="$seed:$batch" timeout 600 "$bin/$test" >"$log" 2>&1 || status=$?
        passed=$(grep -c '^PASS   : .*(seed ' "$log" || true)
        bad=$(grep -o '^FAIL!  : [^ ]*(seed [0-9]*)' "$log" | grep -o 'seed [0-9]*' || true)
        ran[$test]=$(( ${ran[$test]:-0} + passed + $(printf '%s' "$bad" | grep -c . || true) ))
        # What the seeds did, as their summary lines tell it.
        sed -n 's/^QINFO .*) seed /seed /p' "$log" >>"$logs/summaries" || true
        if [ "$status" -ne 0 ] || [ -n "$bad" ]; then
            failed[$test]=$(( ${failed[$test]:-0} + 1 ))
            failures+=("$test seeds $seed..$((seed + batch - 1)) (exit $status): ${bad:-a failure outside the seeds, or the run ended early} - $log")
        else
            rm -f "$log"
        fi
        echo "$test seeds $seed..$((seed + batch - 1)): $passed passed${bad:+, failed: $bad}"
    done
    seed=$((seed + batch))
done

echo
for test in tst_garbage_emptying tst_garbage_setup; do
    echo "$test: ${ran[$test]:-0} seeds, ${failed[$test]:-0} failing batches"
done
if [ -s "$logs/summaries" ]; then
    awk '
        / bytes written, / {
            emptyings++; written += $3; kept += $6; acked += $10
            if ($0 ~ /hang-up/) { hangups++; lost += $(NF - 6) }
        }
        /: (Nastav|Prečti): / {
            sub(/^[^:]*: /, "")
            n = split($0, outcome, "; ")
            for (i = 1; i <= n; i++) {
                at = index(outcome[i], ": ")
                what = substr(outcome[i], at + 2)
                gsub(/ \([^)]*\)/, "", what)
                if (what ~ /^[0-9][0-9]-[0-9][0-9]-[0-9][0-9] /) what = "the device clock shown"
                count[substr(outcome[i], 1, at - 1) ": " what]++
            }
        }
        END {
            if (emptyings)
                printf "emptying: %d runs (%d with a hang-up), %d bytes written by the device, %d in capture files, %d lines acknowledged, %d of them lost on the line at a hang-up\n", emptyings, hangups, written, kept, acked, lost
            for (c in count)
                printf "%6d  %s\n", count[c], c | "sort -rn"
        }' "$logs/summaries"
    rm -f "$logs/summaries"
fi
if ((${#failures[@]})); then
    printf '%s\n' "${failures[@]}"
    exit 1
fi
rmdir "$logs" 2>/dev/null || true

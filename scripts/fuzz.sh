#!/usr/bin/env bash
# Fuzzes the readers of what comes from outside (the settings file, the date,
# time and synchronisation texts, the masked fields, the device's clock block,
# a fill's source file, what the device sends while it is emptied, the serial
# port's received stream and its triggers, the terminal pane's screen, what a
# server of a port on the network sends) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target for SECONDS (default 60)
#   scripts/fuzz.sh --replay [TARGET...]    build the targets and run each over
#                                           its committed seeds once (ctest -L
#                                           fuzz; what CI runs)
#   scripts/fuzz.sh --merge [TARGET...]     fold what the runs learnt into the
#                                           committed seeds, minimised
#
# Installs clang and its runtime libraries from Debian where they are missing,
# builds the targets into build-fuzz/ and runs them one after another, each
# starting from its seeds in fuzz/corpus/TARGET and the corpus it grew before
# in build-fuzz/corpus/TARGET. Prints one line per target, every target also
# when an earlier one found something: executions, corpus size and what was
# found. A failing input is kept as build-fuzz/findings/TARGET/crash-*; replay
# it with
#   build-fuzz/fuzz/TARGET FILE
# The exit status is 1 when any target found something (or, with --replay,
# when a seed fails).
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
replay=0
seconds=60
if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
elif [ "${1:-}" = "--replay" ]; then
    replay=1
    shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
all=(fuzz_settings fuzz_datetext fuzz_deviceclock fuzz_maskedit fuzz_sourcefile fuzz_emptying fuzz_triggerengine
    fuzz_screenmodel fuzz_telnetcodec)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

./scripts/install-packages.sh cmake make clang libclang-rt-14-dev qt6-base-dev qt6-serialport-dev

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null

if ((replay)); then
    # Each target over its committed seeds, once (fuzz/CMakeLists.txt); a run
    # that finds no test fails.
    pattern="^($(IFS='|'; echo "${targets[*]}"))_corpus\$"
    exec ctest --test-dir build-fuzz -L fuzz -R "$pattern" --no-tests=error --output-on-failure -j"$(nproc)"
fi

. scripts/safe-env.sh headless
trap 'rm -rf "$ORVELIN_RUNTIME"' EXIT
# Leaks of the process as a whole would be reported at its end, after every
# input ran; a leak within one input is reported by libFuzzer itself.
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1"

if ((merge)); then
    for t in "${targets[@]}"; do
        mkdir -p "build-fuzz/corpus/$t"
        before=$(ls "fuzz/corpus/$t" | wc -l)
        "build-fuzz/fuzz/$t" -merge=1 "fuzz/corpus/$t" "build-fuzz/corpus/$t" >"build-fuzz/$t.merge.log" 2>&1
        printf '%-18s seeds %d -> %d files, %d bytes\n' "$t" "$before" "$(ls "fuzz/corpus/$t" | wc -l)" \
            "$(cat "fuzz/corpus/$t"/* | wc -c)"
    done
    exit 0
fi

found=0
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
    log="build-fuzz/$t.log"
    status=0
    "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$t/" "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
    # A target that fails on a seed stops before it prints its statistics or
    # a corpus size: what is missing is shown as "?", and the next target runs.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    corpus=$(sed -n 's/.*corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' "$log" | tail -n1)
    artifact=$(sed -n 's/^artifact_prefix=.*; Test unit written to //p' "$log" | tail -n1)
    if ((status)) || [ -n "$artifact" ]; then
        found=1
        what="FOUND (exit $status) ${artifact:-see $log}"
    else
        what="nothing found"
    fi
    printf '%-18s %10s runs in %ss, corpus %s (inputs/bytes), %s\n' "$t" "${runs:-?}" "$seconds" "${corpus:-?}" "$what"
done
exit $found

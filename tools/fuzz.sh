#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/fuzz.sh [seconds per fuzzer] [build dir]: builds the libFuzzer programs with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for that long, 20 s by default.
# The corpus each run grows stays in the build dir and is used again by the next run; the seeds
# come from tests/Fuzz/corpus. A crash stops the run with the input that caused it: copy it into
# tests/Fuzz/regressions/<fuzzer>/, where the normal suite replays it (test_fuzz_regressions).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
dir=${2:-build-fuzz}
fuzzers=(upd_file text_resource bmp transfer)
# The longest input worth trying: an update file reaches every branch with a few records, and a
# transfer of a few records with a script of a few hundred answers. The others keep libFuzzer's own.
declare -A max_len=([upd_file]=512 [transfer]=512 [text_resource]=0 [bmp]=0)

export CCACHE_SLOPPINESS=time_macros
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRX_BUILD_TESTS=OFF \
    -DQRX_BUILD_FUZZERS=ON -DQRX_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$dir" --target "${fuzzers[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
# Quoted for the sanitizers, which part their options at spaces too.
export LSAN_OPTIONS="suppressions=\"$PWD/tests/sanitizers/lsan.supp\":print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for name in "${fuzzers[@]}"; do
    corpus=$dir/fuzz-corpus/$name
    artifacts=$dir/fuzz-artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    log=$dir/fuzz-$name.log

    if "$dir/tests/Fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -max_len="${max_len[$name]}" \
        -artifact_prefix="$artifacts/" "$corpus" "tests/Fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz_$name: $runs inputs in ${seconds} s, no finding"
    else
        echo "fuzz_$name: FINDING (log $log, inputs in $artifacts/):"
        grep -E "ERROR|SUMMARY|Test unit written" "$log" || tail -20 "$log"
        status=1
    fi
done

exit $status

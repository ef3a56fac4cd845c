#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for SECONDS over a copy of its seed corpus, so that the repository
# stays as it is. Fails when any fuzzer finds a crash, a leak, a timeout or runs out of memory;
# the input that did it is kept in build-fuzz/fuzz/findings/NAME/. New inputs that a run found
# stay in build-fuzz/fuzz/run/NAME/corpus/.
#
# Usage: scripts/fuzz.sh [SECONDS] [NAME...]   (SECONDS defaults to 60; NAME to every fuzzer)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$top/build-fuzz

"$top/scripts/install-packages.sh" build-essential cmake clang libclang-rt-dev pkg-config \
    libcpp-httplib-dev

# The fuzzers' own instrumentation comes from -fsanitize=fuzzer in fuzz/CMakeLists.txt.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DKORVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
mapfile -t all <"$build/fuzz/fuzzers.txt"
names=("$@")
((${#names[@]})) || names=("${all[@]}")
cmake --build "$build" -j"$(nproc)" --target "${names[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for name in "${names[@]}"; do
    run=$build/fuzz/run/$name
    findings=$build/fuzz/findings/$name
    rm -rf "$run"
    mkdir -p "$run/corpus" "$findings"
    if [ -d "$top/fuzz/corpus/$name" ]; then
        cp -RL "$top/fuzz/corpus/$name/." "$run/corpus/"
    fi
    dict=$top/fuzz/$name.dict
    [ -f "$dict" ] || dict=$top/fuzz/korvo.dict
    seeds=$(find "$run/corpus" -type f | wc -l)
    echo "fuzz_$name: $seconds s from $seeds seed(s)"
    # Absolute paths throughout: a fuzzer may change its working folder.
    if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$dict" -artifact_prefix="$findings/" -print_final_stats=1 \
        "$run/corpus" >"$run/log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
        echo "fuzz_$name: ok, $runs runs, $(($(find "$run/corpus" -type f | wc -l) - seeds)) new input(s)"
    else
        failed+=("$name")
        grep -E "ERROR|SUMMARY|runtime error|==[0-9]+==|Test unit written" "$run/log" | head -20 || true
        echo "fuzz_$name: FAILED (log: $run/log, input: $findings/)"
    fi
done
if ((${#failed[@]})); then
    echo "fuzzers with findings: ${failed[*]}"
    exit 1
fi

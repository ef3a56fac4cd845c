#!/usr/bin/env bash
# Runs the threaded tests of the plain build (made by scripts/test.sh) once more while a busy
# loop keeps every core busy, side by side as scripts/test.sh runs them: a test whose verdict
# needs a quiet machine fails here rather than on a user's busy one.
# Usage: scripts/busy-test.sh [ROUNDS, default 1]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
rounds=${1:-1}
source "$top/scripts/threaded-tests.sh"

busy=()
stop_busy() { ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
for ((i = 0; i < $(nproc); i++)); do
    bash -c 'while :; do :; done' &
    busy+=($!)
done
for ((round = 1; round <= rounds; round++)); do
    echo "busy machine, round $round of $rounds"
    ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)" -R "$threaded_tests"
done

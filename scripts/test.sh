#!/usr/bin/env bash
# Builds everything and runs every test through CTest, then builds the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen

"$top/scripts/setup.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure

"$top/scripts/setup.sh" "$top/build-asan" -DKORVO_SANITIZE=asan -DKORVO_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$top/tests/support/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure

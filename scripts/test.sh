#!/usr/bin/env bash
# Builds everything and runs every test through CTest; then builds the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more; then builds the
# threaded tests with ThreadSanitizer and runs them. CTest runs the tests side by side on every
# core: quicker, and each test runs under the others' load, as on a busy machine.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

"$top/scripts/setup.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"

"$top/scripts/setup.sh" "$top/build-asan" -DKORVO_SANITIZE=asan -DKORVO_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$top/tests/support/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs"

# The tests whose code runs on several threads: the serial port and its watcher, the protocol
# against a module, the simulator's line, the engine, the window and korvo-flash.
source "$top/scripts/threaded-tests.sh"
KORVO_SETUP_TARGETS="${threaded_targets[*]}" "$top/scripts/setup.sh" "$top/build-tsan" \
    -DKORVO_SANITIZE=tsan -DKORVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Qt's libraries are not built with the sanitizer: what happens inside them (their thread pool,
# their own locks) is left out, and every access of the project's own code is watched.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    ctest --test-dir "$top/build-tsan" --output-on-failure -j"$jobs" -R "$threaded_tests"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once on the release
# build, once on a build with AddressSanitizer and UndefinedBehaviorSanitizer, where any finding
# fails the run. Window tests run on a private X server with a window manager.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

echo "== Release build and tests"
tools/build.sh build Release
tools/with-display.sh ctest --test-dir build -j"$jobs" --output-on-failure

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
tools/build.sh build-asan Debug -DQRX_SANITIZE=address,undefined
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tools/with-display.sh ctest --test-dir build-asan -j"$jobs" --output-on-failure

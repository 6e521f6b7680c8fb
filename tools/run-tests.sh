#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs the whole test suite twice: once on the release
# build, once on a build with AddressSanitizer and UndefinedBehaviorSanitizer. The release build's
# program also updates a real USB HID device on a real kernel under QEMU. Then the threaded
# tests run under ThreadSanitizer, and each fuzzer for a short fixed time. Any finding fails the
# run. Window tests run on a private X server with a window manager, and the desktop scenarios
# again on GNOME Shell and KWin, on X11 and on Wayland (tools/with-desktop.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

echo "== Release build and tests"
tools/build.sh build Release
tools/with-display.sh ctest --test-dir build -j"$jobs" --output-on-failure

echo "== The real program on the desktops its users run: GNOME Shell and KWin, on X11 and on Wayland"
tools/desktops-pass.sh

echo "== The real program on the real kernel's USB, HID and udev stack (QEMU)"
tools/kernel-tests.sh build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
tools/build.sh build-asan Debug -DQRX_SANITIZE=address,undefined
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
# Quoted for the sanitizers, which part their options at spaces too.
export LSAN_OPTIONS="suppressions=\"$PWD/tests/sanitizers/lsan.supp\":print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tools/with-display.sh ctest --test-dir build-asan -j"$jobs" --output-on-failure

echo "== ThreadSanitizer build and the threaded tests"
# Only what the threaded tests need: the transfer, quitting during it, the fault matrix, the
# panel's states, a removal racing a send, the history's writer, a testbed that leaves nothing
# to symbolize, and the window on the accessibility bus while the transfer runs.
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRX_SANITIZE=thread >/dev/null
cmake --build build-tsan --target test_transfer test_sequence test_fault_matrix test_hid_race test_history \
    test_accessibility
(
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=\"$PWD/tests/sanitizers/tsan.supp\""
    tools/with-display.sh ctest --test-dir build-tsan -j"$jobs" --output-on-failure \
        -R '^(Files/Transfer|Faults/TransferFault|TransferFaults|Faults/FaultMatrix|Sequence|HidRace|TestbedUnderThreadSanitizer|Outcomes/History|HistoryOfAnUpdate|HistoryFile|Restarts/AfterTheUpdate|Kinds/HistoryNotAFile|Accessibility)\.'
)

echo "== Fuzzing, 20 s a fuzzer"
tools/fuzz.sh 20

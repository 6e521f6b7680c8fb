#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/startup.sh [build dir] [runs]: the time from launching the program to its first view on
# screen, and its resident memory in the ready view, on a private X server. Prints a table.
# The build dir needs the program, qrx-upd-tool, qrx-screen and qrx-virtual-controller
# (a build with the tests, e.g. build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec tools/with-display.sh "$0" "$@"
fi

build=$(realpath "${1:-build-bench}")
runs=${2:-5}
cmake --build "$build" --target QRXUpdateProgram qrx-upd-tool qrx-screen qrx-virtual-controller >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 26000 /dev/urandom >"$work/main.bin"
head -c 2600 /dev/urandom >"$work/usb.bin"
mkdir "$work/program"
"$build/tools/upd-tool/qrx-upd-tool" make --model A7 --version 1.23 --main "$work/main.bin" --usb "$work/usb.bin" \
    "$work/program" >/dev/null
cp "$build/App/QRXUpdateProgram" "$work/program/"

screen=$build/tools/screen/qrx-screen
title="Updater Program"
export LANGUAGE=en LC_ALL=C.UTF-8 LANG=C.UTF-8

now_ms() { date +%s%3N; }

# wait_for VIEW: polls every 5 ms; prints nothing, fails after 20 s.
wait_for() {
    for _ in $(seq 4000); do
        [ "$("$screen" view "$title" 2>/dev/null || true)" = "$1" ] && return 0
        sleep 0.005
    done
    return 1
}

first_views=()
rss=()
for _ in $(seq "$runs"); do
    "$build/tools/virtual-controller/qrx-virtual-controller" --controller model=A7,version=0x0110 \
        -- "$work/program/QRXUpdateProgram" >/dev/null 2>&1 &
    controller_pid=$!

    # The launch is when the program's process exists; the first view when the window shows it.
    for _ in $(seq 4000); do
        program_pid=$(pgrep -x -P "$controller_pid" QRXUpdateProgra || true)
        [ -n "$program_pid" ] && break
        sleep 0.001
    done
    launched=$(now_ms)
    wait_for language
    first_views+=($(($(now_ms) - launched)))

    xdotool mousemove --window "$("$screen" window "$title")" 330 120 click 1
    wait_for ready
    sleep 1
    rss+=($(awk '/VmRSS/ { print int($2 / 1024) }' "/proc/$program_pid/status"))

    kill -INT "$program_pid"
    wait "$controller_pid" || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "| Measure ($runs runs) | Median | All |"
echo "|---|---|---|"
echo "| Launch to the first view drawn | $(median "${first_views[@]}") ms | ${first_views[*]} |"
echo "| Resident memory in the ready view | $(median "${rss[@]}") MB | ${rss[*]} |"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/with-display.sh <command...>: runs the command on a private X server (Xvfb) with a window
# manager (openbox), and stops both afterwards. The command's exit status is returned.
set -euo pipefail

number=99
while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
    number=$((number + 1))
done

Xvfb ":${number}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":${number}"

cleanup() {
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${number}" ] && break
    sleep 0.1
done

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

"$@"

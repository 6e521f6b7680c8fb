#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/with-display.sh <command...>: runs the command on a private X server (Xvfb) with a window
# manager (openbox) and a settings daemon (xsettingsd), and stops them afterwards. The command's
# exit status is returned.
set -euo pipefail

# The server picks a free display number itself and writes it to the file (-displayfd): two runs
# started at the same moment can never take the same one.
number_file=$(mktemp)
settings_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!

cleanup() {
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
    [ -n "${settings:-}" ] && kill "$settings" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$number_file" "$settings_file"
}
trap cleanup EXIT

number=""
for _ in $(seq 100); do
    number=$(head -n 1 "$number_file")
    [ -n "$number" ] && break
    sleep 0.1
done
[ -n "$number" ] || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":${number}"

# A desktop's settings daemon gives JUCE the theme and the window scale. Without them JUCE runs
# gsettings and closes the descriptor of its output twice, which in a test that hosts a umockdev
# testbed can take the socket that umockdev's thread has just accepted.
printf '%s\n' 'Net/ThemeName "Adwaita"' 'Gdk/WindowScalingFactor 1' >"$settings_file"
xsettingsd -c "$settings_file" >/dev/null 2>&1 &
settings=$!

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

"$@"

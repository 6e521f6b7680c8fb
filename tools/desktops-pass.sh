#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/desktops-pass.sh: the desktop scenarios of the release build (build/) on the desktops its
# users run, GNOME Shell and KWin, on X11 and on Wayland, each started headless for its own run
# (tools/with-desktop.sh); then GNOME on X11 at 200 %. openbox runs them with the rest of the
# suite. tools/run-tests.sh and tools/release-pass.sh call it, once the build is made.
set -euo pipefail
cd "$(dirname "$0")/.."

for desktop in gnome-x11 gnome-wayland kwin-x11 kwin-wayland; do
    tools/with-desktop.sh "$desktop" ctest --test-dir build --output-on-failure -R '^(Desktop|Ways/DesktopClose)\.'
done
QRX_DESKTOP_SCALE=2 tools/with-desktop.sh gnome-x11 \
    ctest --test-dir build --output-on-failure -R '^Desktop\.(TheWindowOpens|AnUpdateThroughClicks)'

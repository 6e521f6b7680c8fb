#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/release-pass.sh: installs what is missing, builds the release build and passes its tests:
# the whole suite on a private X server with openbox (the Debian packages and their validators
# among them), the desktop scenarios on GNOME Shell and KWin, on X11 and on Wayland, then the real
# program on the real kernel's USB, HID and udev stack under QEMU, with this Debian release's own
# kernel. .ci/run runs it in a minimal Debian 13 (tools/in-debian.sh trixie desktops);
# tools/run-tests.sh does the same and more on the machine's own release.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh desktops

echo "== Release build and tests, on $(. /etc/os-release && echo "$PRETTY_NAME")"
tools/build.sh build Release
tools/with-display.sh ctest --test-dir build -j"$(nproc)" --output-on-failure

echo "== The real program on the desktops its users run: GNOME Shell and KWin, on X11 and on Wayland"
tools/desktops-pass.sh

echo "== The real program on the real kernel's USB, HID and udev stack (QEMU)"
tools/kernel-tests.sh build

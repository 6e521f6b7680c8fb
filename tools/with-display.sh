#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/with-display.sh <command...>: runs the command on a private X server (Xvfb) with a window
# manager (openbox) and a settings daemon (xsettingsd), and stops them afterwards. The command's
# exit status is returned. This is tools/with-desktop.sh's "openbox" desktop.
exec "$(dirname "$0")/with-desktop.sh" openbox "$@"

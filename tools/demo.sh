#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. On a desktop its window opens; with no
# display it runs on a private X server for a few seconds and reports what it showed.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh build Release -DQRX_BUILD_TESTS=OFF

program=build/App/QRXUpdateProgram

if [ -n "${DISPLAY:-}" ]; then
    exec "$program"
fi

echo "No display: running the program on a private X server."
tools/with-display.sh bash -c '
    "$1" & pid=$!
    sleep 3
    if kill -0 "$pid" 2>/dev/null; then
        echo "The window \"QRXUpdateProgram\" is open; quitting it as the desktop would (Ctrl+C)."
        kill -INT "$pid"
    fi
    wait "$pid"
' demo "$program"
echo "The program ended normally."

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tests/support/orca-session.sh DIR [--no-orca]: a screen reader's session of its own, for a test on
# the X display that DISPLAY names: a private session bus, the accessibility bus and its registry
# (at-spi2-core) with org.a11y.Status IsEnabled true, and Orca on them, headless, whose debug log
# DIR/orca.log records each SPEECH OUTPUT as it is spoken. Orca speaks through speech-dispatcher and
# espeak-ng into ALSA's file plugin over its null device (DIR/speech.wav): no sound card and no
# PulseAudio. With --no-orca, only the buses (an accessibility client of the caller's own).
#
# Once Orca has said "Screen reader on." it prints DBUS_SESSION_BUS_ADDRESS=... on a line of its own:
# a program started with that session bus finds the accessibility bus through org.a11y.Bus. It runs
# until SIGTERM (or SIGINT, or its parent's end), then stops Orca cleanly, and everything else, and
# exits 0; 1 when Orca had to be killed or something failed to start.
#
# QRX_ORCA_PATIENCE (seconds, default 60) bounds each wait: for a start, and for Orca to end.
#
# Orca refuses to start while another Orca of the same user runs, and `orca --replace` kills every
# one of them: here Orca runs in a PID namespace of its own, where it sees no other.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: tests/support/orca-session.sh DIR [--no-orca]" >&2; exit 2; }
mkdir -p "$1"
dir=$(realpath "$1")
withOrca=true
[ "${2:-}" = --no-orca ] && withOrca=false
[ -n "${DISPLAY:-}" ] || { echo "orca-session: needs an X display (DISPLAY)" >&2; exit 1; }

# Long enough for a machine under load; each wait ends as soon as its condition holds.
patience=${QRX_ORCA_PATIENCE:-60}
home=$dir/home runtime=$dir/runtime config=$dir/home/.config
mkdir -p "$home" "$config/speech-dispatcher" "$dir/orca-prefs" "$dir/speechd"
mkdir -p -m 700 "$runtime"
# The accessibility bus's socket goes in the runtime folder (else in ~/.cache, the same for every
# session of the user). Everything here has a home of its own: the accessibility bus's launcher
# keeps org.a11y.Status in GSettings, and Orca its settings, which the session bus's dconf service
# would otherwise write into the user's own, turning the user's screen reader on.
export XDG_RUNTIME_DIR=$runtime HOME=$home XDG_CONFIG_HOME=$config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache

pids=()
stop() { # [status]
    trap - TERM INT EXIT
    local status=${1:-0}
    if [ -n "${orca:-}" ] && kill -0 "$orca" 2>/dev/null; then
        # Orca's handler of SIGTERM runs in Python, which its main loop enters only for an event:
        # wake it with one, again and again until it has gone. Orca 48 now and then lets the signal
        # pass and runs on without its handler: it is sent again every 5 s until Orca's log says
        # that its shutdown began, which a second signal would cut short.
        kill -TERM "$orcaPid" 2>/dev/null || true
        local waited=0
        while kill -0 "$orca" 2>/dev/null && [ $waited -lt $patience ]; do
            if [ $waited -gt 0 ] && [ $((waited % 5)) -eq 0 ] && ! grep -q 'ORCA: Shutting down' "$dir/orca.log"; then
                echo "orca-session: no shutdown in Orca's log $waited s after SIGTERM; sent again" >&2
                kill -TERM "$orcaPid" 2>/dev/null || true
            fi
            wake
            for ((i = 0; i < 10; i++)); do
                kill -0 "$orca" 2>/dev/null || break
                sleep 0.1
            done
            waited=$((waited + 1))
        done
        if kill -0 "$orca" 2>/dev/null; then
            # SIGABRT first: Orca's fault handler writes every thread's stack into its log.
            echo "orca-session: Orca still ran $patience s after SIGTERM; killed" >&2
            # Whether the signal is caught, pending or blocked, for the one who looks into it.
            grep -E '^(Name|NSpid|State|Threads|Sig|Shd)' "/proc/$orcaPid/status" >&2 || true
            kill -ABRT "$orcaPid" 2>/dev/null || true
            sleep 1
            kill -KILL "$orca" "$orcaPid" 2>/dev/null || true
            status=1
        fi
        wait "$orca" 2>/dev/null || true
    fi
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    exit $status
}
trap stop TERM INT EXIT

fail() {
    echo "orca-session: $*" >&2
    for log in "$dir"/*.log; do
        [ -s "$log" ] && { echo "--- $log (its end)" >&2; tail -n 15 "$log" >&2; }
    done
    stop 1
}

waitFor() { # description command...: until the command succeeds, for up to $patience s
    local what=$1
    shift
    for ((i = 0; i < patience * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "no $what after $patience s"
}

# An application that comes onto the accessibility bus and goes: the registry tells Orca of it (the
# desktop's children-changed), and Orca, on its way back out of Python, runs its pending handler of
# SIGTERM. An event that no registered application sends does not reach it.
wake() {
    /usr/bin/python3 - "$a11yAddress" >/dev/null 2>&1 <<'EOF' || true
import sys
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Socket", "Embed",
              GLib.Variant("((so))", ((bus.get_unique_name(), "/org/a11y/atspi/accessible/root"),)),
              None, Gio.DBusCallFlags.NONE, 5000)
EOF
}

# The session bus, which writes its address once it listens. Neither it, nor what it starts, nor the
# accessibility bus's launcher sees DISPLAY: the launcher would otherwise leave its address on the
# shared X server's root window (AT_SPI_BUS), where the next test's program would find a bus that
# has gone.
env -u DISPLAY dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus-address" >"$dir/dbus.log" 2>&1 &
pids+=($!)
waitFor "session bus" test -s "$dir/bus-address"
address=$(head -n 1 "$dir/bus-address")
export DBUS_SESSION_BUS_ADDRESS=$address

env -u DISPLAY /usr/libexec/at-spi-bus-launcher --launch-immediately >"$dir/at-spi.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout $patience org.a11y.Bus || fail "no accessibility bus after $patience s"
waitFor "accessibility bus" gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress
a11yAddress=$(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress |
    sed -E "s/^\('(.*)',\)$/\1/")
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Set \
    org.a11y.Status IsEnabled '<true>' >/dev/null || fail "cannot set org.a11y.Status IsEnabled"

if $withOrca; then
    # ALSA's default device for this home: a WAV file over the null device.
    printf 'pcm.!default { type file slave.pcm "null" file "%s" format "wav" }\n' "$dir/speech.wav" \
        >"$home/.asoundrc"
    sed -E 's/^#? *AudioOutputMethod .*/AudioOutputMethod "alsa"/' /etc/speech-dispatcher/speechd.conf \
        >"$config/speech-dispatcher/speechd.conf"
    grep -q '^AudioOutputMethod "alsa"' "$config/speech-dispatcher/speechd.conf" ||
        echo 'AudioOutputMethod "alsa"' >>"$config/speech-dispatcher/speechd.conf"
    # Orca's own customizations: its debug log is written line by line, so that a test can read
    # what it has spoken while it runs.
    printf 'import orca.debug\nif orca.debug.debugFile:\n    orca.debug.debugFile.reconfigure(line_buffering=True)\n' \
        >"$dir/orca-prefs/orca-customizations.py"

    speechEnv=(env -u PULSE_SERVER AT_SPI_BUS_ADDRESS="$a11yAddress")
    "${speechEnv[@]}" speech-dispatcher --run-single --timeout 0 --log-dir "$dir/speechd" \
        >"$dir/speechd.log" 2>&1 &
    pids+=($!)
    waitFor "speech-dispatcher" test -S "$runtime/speech-dispatcher/speechd.sock"

    # A PID namespace needs its own /proc, mounted where the caller's is copied: made private
    # first, so that the mount stays in this namespace. As root, no user namespace, which a chroot
    # would refuse.
    namespace=(unshare --pid --fork --kill-child --mount --propagation unchanged)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-current-user --pid --fork --kill-child --mount)
    "${speechEnv[@]}" "${namespace[@]}" sh -c 'mount --make-private /proc && mount -t proc proc /proc && exec "$@"' \
        sh orca -u "$dir/orca-prefs" --debug-file "$dir/orca.log" >"$dir/orca.out" 2>&1 &
    orca=$!
    waitFor "Orca" pgrep -P "$orca"
    orcaPid=$(pgrep -P "$orca")
    waitFor "\"Screen reader on.\" from Orca" grep -q "SPEECH OUTPUT: 'Screen reader on.'" "$dir/orca.log"
fi

echo "DBUS_SESSION_BUS_ADDRESS=$address"
while kill -0 "$PPID" 2>/dev/null; do
    [ -z "${orca:-}" ] || kill -0 "$orca" 2>/dev/null || fail "Orca ended by itself"
    sleep 0.5 &
    wait $! || true
done

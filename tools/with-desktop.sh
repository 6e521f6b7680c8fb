#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/with-desktop.sh DESKTOP command...: runs the command inside a private, headless desktop
# session, and stops the whole session afterwards, with whatever the command left running. The
# command's exit status is returned.
#   openbox        an X server (Xvfb) with openbox and xsettingsd
#   gnome-x11      Xvfb with GNOME Shell and GNOME's XSETTINGS daemon (gsd-xsettings)
#   gnome-wayland  GNOME Shell as a headless Wayland compositor; X clients run on its Xwayland
#   kwin-x11       Xvfb with KWin and xsettingsd, which Plasma also runs for X clients
#   kwin-wayland   KWin as a virtual Wayland compositor; X clients run on its Xwayland
# The screen is 1280 x 800. The command gets DISPLAY, QRX_DESKTOP=DESKTOP (which
# tools/desktop-input.py reads) and, except with openbox, the session's own D-Bus session bus,
# XDG_RUNTIME_DIR, XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP; on Wayland also WAYLAND_DISPLAY.
# QRX_DESKTOP_SCALE=2 runs gnome-x11 at 200 %. The command starts once the desktop manages
# windows, publishes its settings and takes shortcuts (GNOME: after leaving the overview it starts
# in), or the script fails with the desktop's log after QRX_DESKTOP_TIMEOUT seconds (60).
# shellcheck disable=SC2317 # functions that only wait_for and trap call
set -euo pipefail

usage() {
    echo "usage: tools/with-desktop.sh openbox|gnome-x11|gnome-wayland|kwin-x11|kwin-wayland command..." >&2
    exit 2
}
[ $# -ge 2 ] || usage
desktop=$1
shift
case $desktop in
    openbox | gnome-x11 | gnome-wayland | kwin-x11 | kwin-wayland) ;;
    *) usage ;;
esac

scale=${QRX_DESKTOP_SCALE:-1}
if [ "$scale" != 1 ] && { [ "$desktop" != gnome-x11 ] || ! [[ $scale =~ ^[1-9]$ ]]; }; then
    echo "with-desktop.sh: QRX_DESKTOP_SCALE=$scale: only gnome-x11 runs at another whole scale" >&2
    exit 2
fi
timeout=${QRX_DESKTOP_TIMEOUT:-60}
deadline=$((SECONDS + timeout))

work=$(mktemp -d "${TMPDIR:-/tmp}/qrx-desktop.XXXXXX")
log=$work/desktop.log
: >"$log"

# Every program of the session, those that D-Bus starts on demand too, inherits this variable: the
# clean-up finds them all by it, and no two sessions share it.
export QRX_DESKTOP_SESSION=$work

# The search runs without the variable, or it would find itself.
session_pids() {
    local file
    for file in $(env -u QRX_DESKTOP_SESSION grep -lzxF "QRX_DESKTOP_SESSION=$work" /proc/[0-9]*/environ 2>/dev/null); do
        file=${file#/proc/}
        echo "${file%/environ}"
    done
}

cleanup() {
    local pids
    pids=$(session_pids)
    if [ -n "$pids" ]; then
        # shellcheck disable=SC2086
        kill $pids 2>/dev/null || true
        for _ in $(seq 30); do
            pids=$(session_pids)
            [ -z "$pids" ] && break
            sleep 0.1
        done
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    {
        echo "with-desktop.sh: $desktop: $*"
        echo "--- the desktop's log (last 40 lines) ---"
        tail -n 40 "$log"
    } >&2
    exit 1
}

# The programs that make the desktop, and their names: the session fails as soon as one ends.
essential=()
names=()

# launch NAME COMMAND...: starts a program of the desktop, its output going to the log. It ends
# with this script even when the script is killed outright (a test runner's time-out), which skips
# the clean-up.
launch() {
    names+=("$1")
    shift
    setpriv --pdeathsig TERM "$@" >>"$log" 2>&1 &
    essential+=($!)
}

running() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# ended: prints the name of a program of the desktop that has ended, if one has.
ended() {
    local i
    for i in "${!essential[@]}"; do
        running "${essential[i]}" || { echo "${names[i]}"; return; }
    done
}

# wait_for WHAT COMMAND...: polls the command until it succeeds.
wait_for() {
    local what=$1 gone
    shift
    until "$@" >/dev/null 2>&1; do
        gone=$(ended)
        [ -z "$gone" ] || fail "$gone ended before the $what was there"
        [ "$SECONDS" -lt "$deadline" ] || fail "not ready after $timeout s: no $what"
        sleep 0.2
    done
}

# The desktop's own programs keep their configuration and caches in the session's folder, apart
# from the user's, and see a bus of their own as the system bus: GNOME Shell stops without one.
desktop_env=(
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
    XDG_STATE_HOME="$work/state" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
)

start_xvfb() {
    # The server picks a free display number itself and writes it to the file (-displayfd): two
    # runs started at the same moment can never take the same one. The checks below connect and
    # leave before the desktop's programs connect: a server that resets when its last client
    # leaves refuses the programs that connect meanwhile (-noreset).
    launch Xvfb Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display"
    wait_for "X server" test -s "$work/display"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
    # The first XTEST key makes the XTEST keyboard the server's active one, and window managers
    # that then take their shortcuts again (mutter, kglobalaccel) miss it and the keys right after
    # it: the key goes now, before any program of the desktop connects.
    xdotool key Shift_L
}

start_buses() {
    mkdir -m 700 "$work/run"
    export XDG_RUNTIME_DIR=$work/run
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    launch "the session bus" env "${desktop_env[@]}" \
        dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
    launch "the system bus" env "${desktop_env[@]}" \
        dbus-daemon --session --nofork --address="unix:path=$work/system-bus"
    wait_for "session bus" test -S "$XDG_RUNTIME_DIR/bus"
    wait_for "system bus" test -S "$work/system-bus"
}

# Programs that D-Bus starts later must reach the X server that the compositor started.
publish_display() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.UpdateActivationEnvironment \
        "{'DISPLAY': '$DISPLAY', 'XAUTHORITY': '${XAUTHORITY:-}', 'WAYLAND_DISPLAY': '$WAYLAND_DISPLAY'}" \
        >/dev/null
}

# The X display that a compositor listens on, from the X11 sockets among its open files.
listened_display() {
    local inode
    for inode in $(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p'); do
        awk -v inode="$inode" '$7 == inode && $8 ~ /\.X11-unix\/X[0-9]+$/ { sub(/.*X/, ":", $8); print $8; exit }' \
            /proc/net/unix
    done | head -n 1
}

# Finds the Xwayland of the compositor (the program launched last) and takes its display and
# authority file from its arguments. KWin 6 starts Xwayland only when the first X client connects to
# the display it listens on: one connection wakes it.
find_xwayland() {
    local xwayland arg previous="" display
    if ! xwayland=$(pgrep -P "${essential[-1]}" -x Xwayland); then
        display=$(listened_display "${essential[-1]}")
        [ -n "$display" ] && xprop -display "$display" -root _NET_SUPPORTED >/dev/null 2>&1
        return 1
    fi
    xwayland_display=""
    xwayland_auth=""
    while IFS= read -r -d '' arg; do
        case $arg in :[0-9]*) xwayland_display=$arg ;; esac
        [ "$previous" = -auth ] && xwayland_auth=$arg
        previous=$arg
    done <"/proc/$xwayland/cmdline"
    [ -n "$xwayland_display" ]
}

# Xwayland's screen takes the compositor's output size only once the compositor has told it: a
# program started before then sees a screen smaller than its window, and centres on that.
has_full_screen() {
    xwininfo -root | grep -q 'Width: 1280' && xwininfo -root | grep -q 'Height: 800'
}

start_xwayland_clients() {
    wait_for "Xwayland" find_xwayland
    export DISPLAY=$xwayland_display
    if [ -n "$xwayland_auth" ]; then export XAUTHORITY=$xwayland_auth; else unset XAUTHORITY; fi
    publish_display
    wait_for "screen of 1280 x 800" has_full_screen
}

start_xsettingsd() {
    printf '%s\n' 'Net/ThemeName "Adwaita"' "Gdk/WindowScalingFactor $scale" >"$work/xsettingsd.conf"
    launch xsettingsd xsettingsd -c "$work/xsettingsd.conf"
}

has_window_manager() {
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# Prints the window scale that the XSETTINGS manager of the screen publishes (Gdk/WindowScalingFactor),
# or fails while there is none.
xsettings_scale() {
    /usr/bin/python3 - <<'EOF'
import ctypes
import struct
import sys

c = ctypes
x = c.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c.c_void_p
x.XOpenDisplay.argtypes = [c.c_char_p]
x.XInternAtom.restype = c.c_ulong
x.XInternAtom.argtypes = [c.c_void_p, c.c_char_p, c.c_int]
x.XGetSelectionOwner.restype = c.c_ulong
x.XGetSelectionOwner.argtypes = [c.c_void_p, c.c_ulong]
x.XGetWindowProperty.argtypes = [c.c_void_p, c.c_ulong, c.c_ulong, c.c_long, c.c_long, c.c_int,
                                 c.c_ulong, c.POINTER(c.c_ulong), c.POINTER(c.c_int),
                                 c.POINTER(c.c_ulong), c.POINTER(c.c_ulong),
                                 c.POINTER(c.POINTER(c.c_ubyte))]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(1)
owner = x.XGetSelectionOwner(display, x.XInternAtom(display, b"_XSETTINGS_S0", 0))
if not owner:
    sys.exit(1)
atom = x.XInternAtom(display, b"_XSETTINGS_SETTINGS", 0)
kind, size, count, left = c.c_ulong(), c.c_int(), c.c_ulong(), c.c_ulong()
data = c.POINTER(c.c_ubyte)()
if x.XGetWindowProperty(display, owner, atom, 0, 1 << 20, 0, atom, c.byref(kind), c.byref(size),
                        c.byref(count), c.byref(left), c.byref(data)) != 0 or not data:
    sys.exit(1)
blob = bytes(data[:count.value])
order = "<" if blob[0] == 0 else ">"
offset = 12
for _ in range(struct.unpack_from(order + "I", blob, 8)[0]):
    kind, length = struct.unpack_from(order + "BxH", blob, offset)
    name = blob[offset + 4:offset + 4 + length]
    offset += 4 + (length + 3) // 4 * 4 + 4
    if kind == 0:
        value = struct.unpack_from(order + "i", blob, offset)[0]
        offset += 4
    elif kind == 1:
        offset += 4 + (struct.unpack_from(order + "I", blob, offset)[0] + 3) // 4 * 4
    else:
        offset += 8
    if kind == 0 and name == b"Gdk/WindowScalingFactor":
        print(value)
        sys.exit(0)
sys.exit(1)
EOF
}

# The command starts only once the settings are published. Without them JUCE runs gsettings and
# closes the descriptor of its output twice, which in a test that hosts a umockdev testbed can take
# the socket that umockdev's thread has just accepted.
publishes_scale() {
    [ "$(xsettings_scale)" = "$scale" ]
}

gnome_settings() {
    # GSettings in a key file of the session's own: the window scale for gsd-xsettings, no
    # notification banners over the windows (GNOME tells a root session that it runs as root, and
    # every session that it has no screen lock), and no welcome dialog where the tour is installed.
    mkdir -p "$work/config/glib-2.0/settings"
    cat >"$work/config/glib-2.0/settings/keyfile" <<EOF
[org/gnome/desktop/interface]
scaling-factor=uint32 $scale

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/shell]
welcome-dialog-last-shown-version='999'
EOF
    desktop_env+=(GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME)
    export XDG_CURRENT_DESKTOP=GNOME
}

shell_overview() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties."$1" org.gnome.Shell OverviewActive "${@:2}"
}

overview_closed() {
    shell_overview Get | grep -q false
}

# GNOME Shell takes no shortcuts until its start-up animation, which opens the overview, is over:
# it logs "GNOME Shell started" then. Leaving the overview then shows the windows as a user sees
# them after a click on "Activities" or Escape.
leave_gnome_overview() {
    wait_for "GNOME Shell start-up" grep -q "GNOME Shell started at" "$log"
    shell_overview Set '<false>' >/dev/null
    wait_for "closed overview" overview_closed
}

kwin_shortcuts() {
    gdbus call --session --dest org.kde.kglobalaccel --object-path /component/kwin \
        --method org.kde.kglobalaccel.Component.shortcutNames | grep -q "'Window Close'"
}

case $desktop in
    openbox)
        unset WAYLAND_DISPLAY
        start_xvfb
        start_xsettingsd
        launch openbox openbox --sm-disable
        wait_for "window manager" has_window_manager
        wait_for "XSETTINGS" publishes_scale
        ;;
    gnome-x11)
        unset WAYLAND_DISPLAY
        export XDG_SESSION_TYPE=x11
        gnome_settings
        start_xvfb
        start_buses
        launch gnome-shell env "${desktop_env[@]}" gnome-shell --x11 --sm-disable
        wait_for "window manager" has_window_manager
        launch gsd-xsettings env "${desktop_env[@]}" /usr/libexec/gsd-xsettings
        wait_for "XSETTINGS with the scale $scale" publishes_scale
        leave_gnome_overview
        ;;
    gnome-wayland)
        export XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0
        gnome_settings
        start_buses
        launch gnome-shell env "${desktop_env[@]}" gnome-shell --headless \
            --virtual-monitor 1280x800 --wayland-display "$WAYLAND_DISPLAY"
        start_xwayland_clients
        wait_for "window manager" has_window_manager
        launch gsd-xsettings env "${desktop_env[@]}" /usr/libexec/gsd-xsettings
        wait_for "XSETTINGS" publishes_scale
        leave_gnome_overview
        ;;
    kwin-x11)
        unset WAYLAND_DISPLAY
        export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=KDE
        desktop_env+=(XDG_CURRENT_DESKTOP=KDE)
        start_xvfb
        start_buses
        start_xsettingsd
        # KWin 6 (Debian 13) takes its global shortcuts from Plasma's kglobalacceld, which a Plasma
        # session starts; KWin 5's kglobalaccel starts through D-Bus by itself.
        for kglobalacceld in /usr/lib/*/libexec/kglobalacceld; do
            [ -x "$kglobalacceld" ] && launch kglobalacceld env "${desktop_env[@]}" "$kglobalacceld"
        done
        launch kwin_x11 env "${desktop_env[@]}" kwin_x11
        wait_for "window manager" has_window_manager
        wait_for "XSETTINGS" publishes_scale
        wait_for "KWin's shortcuts" kwin_shortcuts
        ;;
    kwin-wayland)
        export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE WAYLAND_DISPLAY=wayland-0
        desktop_env+=(XDG_CURRENT_DESKTOP=KDE)
        start_buses
        # The installed binary carries the file capability cap_sys_resource, which sandboxes and
        # containers may refuse to grant (EPERM at exec); a copy carries none and runs the same.
        cp /usr/bin/kwin_wayland "$work/kwin_wayland"
        # KWin makes Xwayland's socket in the X servers' folder and makes no folder: a minimal
        # system, where no X server nor systemd's tmpfiles has run, has none.
        [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
        launch kwin_wayland env "${desktop_env[@]}" "$work/kwin_wayland" --virtual --xwayland \
            --no-lockscreen --width 1280 --height 800 --socket "$WAYLAND_DISPLAY"
        start_xwayland_clients
        start_xsettingsd
        wait_for "window manager" has_window_manager
        wait_for "XSETTINGS" publishes_scale
        wait_for "KWin's shortcuts" kwin_shortcuts
        ;;
esac

export QRX_DESKTOP=$desktop
status=0
"$@" || status=$?

gone=$(ended)
if [ -n "$gone" ]; then
    {
        echo "with-desktop.sh: $desktop: $gone ended while the command ran"
        tail -n 40 "$log"
    } >&2
fi
exit "$status"

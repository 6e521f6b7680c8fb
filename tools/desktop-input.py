#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tools/desktop-input.py close | key KEYSYM: inside tools/with-desktop.sh, presses Alt+F4 for the
active window, or one key (an X keysym name: Return, Escape...), the way the desktop in
QRX_DESKTOP takes input from its user.

On X11, XTEST input (xdotool) is real input for the window manager too. Under Xwayland it reaches
only the X clients, never the compositor and its shortcuts, so GNOME on Wayland gets the keys from
mutter's remote desktop interface, and KWin on Wayland closes the window through its global
shortcuts service; a single key there goes to the focused X client through XTEST.
"""

import ctypes
import os
import subprocess
import sys
import time

import dbus

DESKTOPS = ("openbox", "gnome-x11", "gnome-wayland", "kwin-x11", "kwin-wayland")


def keysym(name):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    value = x11.XStringToKeysym(name.encode())
    if not value:
        raise SystemExit(f"desktop-input.py: no key is called {name!r}")
    return value


def xtest(keys):
    result = subprocess.run(["xdotool", "key", keys], check=False)
    if result.returncode != 0:
        raise SystemExit(f"desktop-input.py: xdotool key {keys} failed ({result.returncode})")


def mutter_chord(keys):
    """Presses the keysyms together, and releases them, through a remote desktop session of mutter,
    which lives as long as this connection to the bus."""
    bus = dbus.SessionBus()
    desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
    path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    try:
        # mutter drops the first key of a new virtual keyboard, and Xwayland's clients miss keys that
        # follow it at once: a Shift that does nothing goes first, and the keys a moment later.
        press(session, [keysym("Shift_L")])
        time.sleep(0.1)
        press(session, keys)
    finally:
        session.Stop()


def press(session, keys):
    for key in keys:
        session.NotifyKeyboardKeysym(dbus.UInt32(key), True)
    for key in reversed(keys):
        session.NotifyKeyboardKeysym(dbus.UInt32(key), False)


def kwin_shortcut(name):
    bus = dbus.SessionBus()
    component = bus.get_object("org.kde.kglobalaccel", "/component/kwin")
    component.invokeShortcut(name, dbus_interface="org.kde.kglobalaccel.Component")


def main(args):
    if args != ["close"] and (len(args) != 2 or args[0] != "key"):
        raise SystemExit("usage: tools/desktop-input.py close | key KEYSYM")
    desktop = os.environ.get("QRX_DESKTOP", "")
    if desktop not in DESKTOPS:
        raise SystemExit("desktop-input.py: run inside tools/with-desktop.sh (QRX_DESKTOP is "
                         f"{desktop!r})")
    close = args[0] == "close"
    if not close:
        keysym(args[1])

    try:
        if desktop == "gnome-wayland":
            mutter_chord([keysym("Alt_L"), keysym("F4")] if close else [keysym(args[1])])
        elif desktop == "kwin-wayland" and close:
            kwin_shortcut("Window Close")
        else:
            xtest("alt+F4" if close else args[1])
    except dbus.DBusException as error:
        raise SystemExit(f"desktop-input.py: {desktop}: {error.get_dbus_message()}") from error


if __name__ == "__main__":
    main(sys.argv[1:])

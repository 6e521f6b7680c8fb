// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>

/** True when the X display named by the environment can be opened. JUCE cannot place a window
    without one, so the program checks this before it starts. */
bool canOpenDisplay();

// The rest speaks through JUCE's own X connection, on the message thread, once JUCE has opened it
// (it has by the time a window exists): one connection keeps the program's requests in the order
// it makes them, and nothing here can fail to connect.

/** JUCE's X connection (Xlib's Display), or null before JUCE has opened it. */
struct _XDisplay* getJuceDisplay();

/** Has onLost called, on the message thread, when JUCE's X connection breaks: the X server has
    ended, or the session crashed or was logged out of. Xlib ends the process with exit (1) once
    its I/O error handler returns, JUCE's included, and JUCE would go on drawing on a connection
    that is gone: onLost must end the process itself, after what must not be lost. False when
    JUCE has no X connection yet. */
bool setDisplayLostHandler (void (*onLost)());

/** Names a top-level X window (a ComponentPeer's native handle) in _NET_WM_NAME, the EWMH name that
    taskbars and wmctrl read: JUCE sets only WM_NAME. */
void setWindowEwmhName (void* nativeWindow, const char* utf8Title);

/** The keys whose auto-repeat the panel tells from a new press. */
enum class HeldKey
{
    returnOrEnter, // Return or the keypad's Enter
    escape
};

/** True while the X server has the key down. The server repeats a held key as a release and a new
    press, which JUCE mostly passes on as such; its key map shows the key down throughout. */
bool isKeyHeldDown (HeldKey key);

/** Readies a top-level window for a request for the focus (ComponentPeer::toFront) that a desktop's
    focus-stealing prevention accepts. JUCE sends the window's _NET_WM_USER_TIME with the request,
    and never sets it: it becomes the time of the launch from the launcher's startup id
    (DESKTOP_STARTUP_ID's "_TIME" part), or else the X server's time now. A startup id also goes on
    the window (_NET_STARTUP_ID), and its startup notification ends, so the launcher's busy cursor
    stops. */
void prepareActivation (void* nativeWindow, const std::string& startupId);

/** The work area of the window manager's current desktop (_NET_WORKAREA): the screen less the
    room that its panels keep, as x, y, width, height in the X server's pixels; none when the
    window manager gives none. JUCE gives the whole screen as a display's user area on Linux. */
std::optional<std::array<int, 4>> getWorkArea();

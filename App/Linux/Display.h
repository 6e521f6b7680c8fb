// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** True when the X display named by the environment can be opened. JUCE cannot place a window
    without one, so the program checks this before it starts. */
bool canOpenDisplay();

/** Names a top-level X window (a ComponentPeer's native handle) in _NET_WM_NAME, the EWMH name that
    taskbars and wmctrl read: JUCE sets only WM_NAME. The window must already be known to the X
    server, as it is once JUCE has synced or the server has reported it. Message thread. */
void setWindowEwmhName (void* nativeWindow, const char* utf8Title);

/** The keys whose auto-repeat the panel tells from a new press. */
enum class HeldKey
{
    returnOrEnter, // Return or the keypad's Enter
    escape
};

/** True while the X server has the key down. The server repeats a held key as a release and a new
    press, which JUCE mostly passes on as such; its key map shows the key down throughout. Opens a
    connection of its own. Message thread. */
bool isKeyHeldDown (HeldKey key);

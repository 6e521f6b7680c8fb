// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** True when the X display named by the environment can be opened. JUCE cannot place a window
    without one, so the program checks this before it starts. */
bool canOpenDisplay();

/** Names a top-level X window (a ComponentPeer's native handle) in _NET_WM_NAME, the EWMH name that
    taskbars and wmctrl read: JUCE sets only WM_NAME. The window must already be known to the X
    server, as it is once JUCE has synced or the server has reported it. Message thread. */
void setWindowEwmhName (void* nativeWindow, const char* utf8Title);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>

bool canOpenDisplay()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XCloseDisplay (display);
        return true;
    }

    return false;
}

void setWindowEwmhName (void* nativeWindow, const char* utf8Title)
{
    // A connection of our own: JUCE's is private to it. Closing it sends the change.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    XChangeProperty (display, (Window) reinterpret_cast<std::uintptr_t> (nativeWindow),
                     XInternAtom (display, "_NET_WM_NAME", False), XInternAtom (display, "UTF8_STRING", False), 8,
                     PropModeReplace, reinterpret_cast<const unsigned char*> (utf8Title),
                     (int) std::strlen (utf8Title));
    XCloseDisplay (display);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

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

bool isKeyHeldDown (HeldKey key)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    char keymap[32] = {};
    XQueryKeymap (display, keymap);

    const auto isDown = [&] (KeySym keysym)
    {
        const auto code = XKeysymToKeycode (display, keysym);
        return code != 0 && (keymap[code >> 3] & (1 << (code & 7))) != 0;
    };

    const auto down = key == HeldKey::escape ? isDown (XK_Escape) : (isDown (XK_Return) || isDown (XK_KP_Enter));
    XCloseDisplay (display);
    return down;
}

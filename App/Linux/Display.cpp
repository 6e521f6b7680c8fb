// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

#include <X11/Xlib.h>

bool canOpenDisplay()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XCloseDisplay (display);
        return true;
    }

    return false;
}

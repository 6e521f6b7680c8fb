// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueuedInputWatch.h"

// JUCE's own switch for handing its X connection out, as its OpenGL module uses it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Often enough that a held-up click is never noticed, rarely enough to cost nothing.
constexpr int checkIntervalMs = 20;

::Display* getJuceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

QueuedInputWatch::~QueuedInputWatch()
{
    finalize();
}

bool QueuedInputWatch::initialize()
{
    auto* display = getJuceDisplay();

    if (display == nullptr)
        return false;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSetWindowAttributes attributes{};
        m_window = XCreateWindow (display, DefaultRootWindow (display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                  0, &attributes);
        m_wakeAtom = XInternAtom (display, "QRX_WAKE", False);
    }

    startTimer (checkIntervalMs);
    return true;
}

void QueuedInputWatch::finalize()
{
    stopTimer();

    if (m_window == 0)
        return;

    if (auto* display = getJuceDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XDestroyWindow (display, m_window);
        XFlush (display);
    }

    m_window = 0;
}

void QueuedInputWatch::timerCallback()
{
    auto* display = getJuceDisplay();

    if (display == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Events already read but not taken: JUCE's reader runs on this thread, so it is not taking
    // them now, and its socket may have nothing more to say.
    if (XEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = m_window;
    wake.xclient.message_type = m_wakeAtom;
    wake.xclient.format = 32;
    XSendEvent (display, m_window, False, NoEventMask, &wake);
    XFlush (display);
}

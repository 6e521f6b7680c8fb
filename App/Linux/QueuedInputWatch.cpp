// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's own switch for handing its X connection out, as its OpenGL module uses it; before any
// header that brings JUCE in without it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Display.h"
#include "QueuedInputWatch.h"

QueuedInputWatch::QueuedInputWatch() = default;

QueuedInputWatch::~QueuedInputWatch()
{
    finalize();
}

bool QueuedInputWatch::initialize (juce::Component& window)
{
    if (m_vBlank != nullptr)
        return true;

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

    m_vBlank = std::make_unique<juce::VBlankAttachment> (&window, [this] { check(); });
    return true;
}

void QueuedInputWatch::finalize()
{
    m_vBlank.reset();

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

void QueuedInputWatch::check()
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

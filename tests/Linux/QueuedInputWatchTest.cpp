// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/QueuedInputWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// The test looks at JUCE's X connection itself, through JUCE's own switch for it. Last: Xlib's
// macros (None, Bool) would break the headers above.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// A click that JUCE reads ahead, with a request of its own outside its event reader, as its timers
// do, must still reach the window: on a still desktop no further event comes to fetch it.
namespace
{
class ClickTarget : public juce::Component
{
public:
    void mouseUp (const juce::MouseEvent&) override
    {
        ++m_clicks;
    }

    int m_clicks = 0;
};

template <typename Condition>
bool runLoopUntil (Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

void sendButton (::Display* display, ::Window window, int type)
{
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow (display);
    event.xbutton.x = 50;
    event.xbutton.y = 50;
    event.xbutton.button = Button1;
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    XSendEvent (display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
}
} // namespace

TEST (QueuedInputWatch, AClickReadAheadOfJucesReaderStillArrives)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the tests' X display (tools/with-display.sh)";

    const juce::ScopedJuceInitialiser_GUI gui;
    ClickTarget target;
    target.setBounds (100, 100, 200, 100);
    target.addToDesktop (0);
    target.setVisible (true);

    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto window = (::Window) peer->getNativeHandle();
    auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    const auto isViewable = [&]
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    };

    ASSERT_TRUE (runLoopUntil (isViewable, 10000));

    // Whatever the mapping brought (exposure, focus, the window manager's properties) is taken first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

    QueuedInputWatch watch;
    ASSERT_TRUE (watch.initialize (target));

    sendButton (display, window, ButtonPress);
    sendButton (display, window, ButtonRelease);
    XSync (display, False);

    // A round trip of JUCE's own on the message thread: it reads the click into Xlib's queue.
    peer->isMinimised();
    EXPECT_GE (XEventsQueued (juceDisplay, QueuedAlready), 2);

    EXPECT_TRUE (runLoopUntil ([&] { return target.m_clicks == 1; }, 3000));

    watch.finalize();
    XCloseDisplay (display);
    target.removeFromDesktop();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// qrx_bench_idle_floor: the framework's own cost at rest, for bench/idle.sh. A plain window of the
// program's size and kind (native title bar, always on top) holding an empty component, and
// nothing else: whatever it wakes up for, every JUCE window on this system wakes up for.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class FloorWindow final : public juce::ResizableWindow
{
public:
    FloorWindow()
        : juce::ResizableWindow ("QRX idle floor", false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new juce::Component(), false);
        centreWithSize (400, 150);
        setAlwaysOnTop (true);
        addToDesktop();
        setVisible (true);
    }

    void userTriedToCloseWindow() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

class FloorApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override
    {
        return "QRX idle floor";
    }

    const juce::String getApplicationVersion() override
    {
        return "1";
    }

    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }

    void initialise (const juce::String&) override
    {
        m_window = std::make_unique<FloorWindow>();
    }

    void shutdown() override
    {
        m_window.reset();
    }

private:
    std::unique_ptr<FloorWindow> m_window;
};
} // namespace

START_JUCE_APPLICATION (FloorApplication)

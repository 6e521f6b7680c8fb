// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/Main.h"
#include "Common/MainComponent.h"
#include "Loader/TxtLoader.h"
#include "VirtualController.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

TEST (MainWindow, HoldsThePanelAtItsOwnSizeCentredAndOnTop)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
    const VirtualTestbed testbed;
    const juce::ScopedJuceInitialiser_GUI gui;
    MainWindow window;

    auto* panel = window.getMainComponent();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (window.getContentComponent(), panel);
    EXPECT_EQ (panel->getWidth(), 400);
    EXPECT_EQ (panel->getHeight(), 150);
    // The panel names the window in the current language once it is placed in it.
    EXPECT_EQ (window.getName(), TxtLoader::getInstance()->getString (IDS_TITLE));

    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_FALSE (window.isResizable());

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto flags = peer->getStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowIsResizable, 0);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), screen.getCentreX(), 2);
    EXPECT_NEAR (window.getBounds().getCentreY(), screen.getCentreY(), 2);
}

// The desktop gets one window, the one that stays. A window shown and then replaced (to switch to
// the native title bar) flashes up in taskbars, and whoever looks for the program's window by its
// title (a script, xdotool, wmctrl) may find the one that is about to go.
TEST (MainWindow, TheWindowManagerGetsOnlyTheWindowThatStays)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
    const VirtualTestbed testbed;
    const juce::ScopedJuceInitialiser_GUI gui;
    X11Probe probe;
    ASSERT_TRUE (probe.isOpen());
    probe.watchManagedWindows();

    MainWindow window;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto native = (unsigned long) reinterpret_cast<std::uintptr_t> (peer->getNativeHandle());

    std::vector<unsigned long> managed;

    for (int i = 0; i < 100 && managed.empty(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        managed = probe.getManagedWindows();
    }

    // Time for a window that comes late to show up too.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_EQ (probe.getManagedWindows(), std::vector<unsigned long>{ native });
}

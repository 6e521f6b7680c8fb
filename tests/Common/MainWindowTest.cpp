// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/Main.h"
#include "Common/MainComponent.h"
#include "Loader/TxtLoader.h"
#include "VirtualController.h"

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
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowIsResizable, 0);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), screen.getCentreX(), 2);
    EXPECT_NEAR (window.getBounds().getCentreY(), screen.getCentreY(), 2);
}

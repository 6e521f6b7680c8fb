// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Probe.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Without a theme name and a window scale in the display's XSETTINGS, JUCE asks for them by
// running gsettings, and closes the descriptor of that child's output twice (fclose, then close).
// In a test that hosts a umockdev testbed, umockdev's thread can accept a connection between the
// two and get that very number, which the second close then takes from it. So the tests' display
// serves both settings, as a desktop's settings daemon does.
TEST (TestDisplay, ServesTheSettingsThatJuceWouldOtherwiseRunGsettingsFor)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the tests' X display (tools/with-display.sh)";

    X11Probe probe;
    ASSERT_TRUE (probe.isOpen());
    const auto settings = probe.getDesktopSettings();

    EXPECT_NE (settings.find ("Net/ThemeName"), std::string::npos);
    EXPECT_NE (settings.find ("Gdk/WindowScalingFactor"), std::string::npos);
}

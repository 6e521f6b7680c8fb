// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/PanelKeys.h"

#include <gtest/gtest.h>

namespace
{
// Tests PanelKeys without a panel: which button Return and Escape stand for, and when a key press
// counts as a repeat. isRepeat remembers what it was asked, so the order of the calls matters in
// these tests. Each test has a fixture of its own, and no hold carries over.
const juce::KeyPress returnKey (juce::KeyPress::returnKey);
const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);
const juce::KeyPress spaceKey (juce::KeyPress::spaceKey);

class PanelKeysTest : public ::testing::Test
{
protected:
    // Declared first, so JUCE is up before the buttons are built and shuts down after they are
    // gone.
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::TextButton ok{ "OK" };
    juce::TextButton cancel{ "Cancel" };
    PanelKeys keys;
};

TEST_F (PanelKeysTest, EachKeyPressesTheButtonTheViewGaveIt)
{
    struct Case
    {
        const char* view;
        juce::Button* returnButton;
        juce::Button* escapeButton;
    };

    const Case cases[] = {
        { "two buttons", &ok, &cancel },
        { "Close alone", &cancel, &cancel },
        { "OK alone", &cancel, nullptr },
        { "none", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        // The same object takes all the cases in turn, so the null entries also show that earlier
        // buttons are forgotten.
        keys.setButtons (c.returnButton, c.escapeButton);
        EXPECT_EQ (keys.getButton (returnKey), c.returnButton) << c.view;
        EXPECT_EQ (keys.getButton (escapeKey), c.escapeButton) << c.view;
        EXPECT_EQ (keys.getButton (spaceKey), nullptr) << c.view;
    }
}

TEST_F (PanelKeysTest, AHeldKeyPressesOnce)
{
    EXPECT_FALSE (keys.isRepeat (returnKey));
    EXPECT_TRUE (keys.isRepeat (returnKey));

    // Another key between the repeats leaves the hold as it was.
    EXPECT_FALSE (keys.isRepeat (spaceKey));
    EXPECT_TRUE (keys.isRepeat (returnKey));

    // The other of the two keys starts a hold of its own.
    EXPECT_FALSE (keys.isRepeat (escapeKey));
    EXPECT_TRUE (keys.isRepeat (escapeKey));
    // Return was held earlier, but Escape has taken its place, so it counts as a new press.
    EXPECT_FALSE (keys.isRepeat (returnKey));
}

TEST_F (PanelKeysTest, LosingTheFocusEndsTheHold)
{
    EXPECT_FALSE (keys.isRepeat (escapeKey));
    keys.focusLost();
    EXPECT_FALSE (keys.isRepeat (escapeKey));
    EXPECT_TRUE (keys.isRepeat (escapeKey));
}
} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/**
    The panel's keys: which button Return and Escape press on the view shown, and a held Return or
    Escape that presses once. Its repeats would go on to press the next view's button, Start after
    OK, or Close after the update.

    All calls run on the message thread, from the panel's own key and focus callbacks.
*/
class PanelKeys
{
public:
    /** The buttons of the view now shown: Return presses its right-hand button, Escape its Cancel
        or Close; null where the key presses nothing. */
    void setButtons (juce::Button* returnButton, juce::Button* escapeButton) noexcept;

    /** Takes a key press: true for a repeat of the Return or Escape still held since it first
        reached the panel, which presses nothing. Any other press of either key starts a hold. */
    bool isRepeat (const juce::KeyPress& key) noexcept;

    /** The button that the key presses on the view shown; null for none. */
    juce::Button* getButton (const juce::KeyPress& key) const noexcept;

    /** A key went up as JUCE sees it: the hold ends only once the X server also has the key up. */
    void keyReleased();

    /** The key may be let go in another window, where the panel never hears of it. */
    void focusLost() noexcept;

private:
    juce::Button* m_returnButton = nullptr;
    juce::Button* m_escapeButton = nullptr;
    int m_heldKey = 0; // the Return or Escape held since it reached the panel
};

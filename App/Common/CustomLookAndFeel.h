// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/** The language list's look: every language's name in that language's own typeface, and a dark
    navy highlight. Runs on the message thread, inside painting and layout. */
class LangLookAndFeel : public juce::LookAndFeel_V2
{
public:
    LangLookAndFeel();
    ~LangLookAndFeel() override;

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* image,
                            const juce::Colour* textColourToUse) override;

    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The framework's options, with rows as high as the box, limited to 12 to 24. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LangLookAndFeel)
};

/** The progress bar's look: a grey gradient bar on a near-black track with a white caption. */
class ProgressLookAndFeel : public juce::LookAndFeel_V2
{
public:
    ProgressLookAndFeel();
    ~ProgressLookAndFeel() override;

    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                          const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};

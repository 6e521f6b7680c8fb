// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/**
    One of the texts that the panel draws itself, as a screen reader reads it: an invisible component
    over the text, with the text as its accessible title. It draws nothing and takes no click.

    All calls run on the message thread.
*/
class PanelText : public juce::Component
{
public:
    PanelText();

    /** Sets the text and the place it is drawn in; a new text is told to the accessibility clients. */
    void setText (const juce::String& text, juce::Rectangle<int> bounds);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelText)
};

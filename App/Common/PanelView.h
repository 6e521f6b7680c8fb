// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/**
    What each of the panel's views shows, apart from the widgets that show it: its texts in the
    chosen language, laid out in the panel's size, whether it has the warning icon, and the captions
    of its buttons.

    All calls run on the message thread, from the panel's updateCtrl and paint.
*/
struct PanelView
{
    /** What decides the view: the sequence, and what the texts name. */
    SequenceState sequence = SEQ_SELECT_LANGUAGE;
    ModelId model = MODEL_NONE;
    int deviceVersion = -1;
    int updateVersion = -1;

    /** The files gave no model to update: every view after the language list says so. */
    bool isFileError() const noexcept;

    bool hasWarningIcon() const noexcept;

    /** One of the view's texts, where the layout puts it. */
    struct Text
    {
        juce::String text;
        juce::Rectangle<float> bounds;
    };

    /** Replaces the layout's glyphs with the view's texts in a panel of the size given, and returns
        those texts in reading order: the header, then the lines below it. */
    std::vector<Text> layOutTexts (juce::GlyphArrangement& layout, float width, float height) const;

    /** The view's buttons, by the text ids of their captions; 0 where a button is hidden. With one
        button only, it is the panel's Cancel button in the right-hand place. */
    struct Buttons
    {
        unsigned int ok = 0;
        unsigned int cancel = 0;
    };

    Buttons getButtons() const noexcept;
};

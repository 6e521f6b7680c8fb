// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/** The look of AlineButton: a lozenge with a three-stop vertical gradient, grey-white at rest and
    blue while pressed, outlined in a darker shade of the button colour. */
class BtnLookAndFeel : public juce::LookAndFeel_V2
{
public:
    BtnLookAndFeel();
    ~BtnLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    void drawBackground (juce::Graphics& g, float x, float y, float width, float height, const juce::Colour& colour,
                         float outlineThickness, float cornerSize, bool flatOnLeft, bool flatOnRight, bool flatOnTop,
                         bool flatOnBottom, bool isButtonDown);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BtnLookAndFeel)
};

/** The panel's push button: draws its own caption in the typeface, style and alignment its owner
    sets, over the background of its own look. */
class AlineButton : public juce::Button
{
public:
    explicit AlineButton (const juce::String& buttonName);
    ~AlineButton() override;

    /** Sets the caption; setting the same caption again still repaints, which is how a new
        typeface from setFont becomes visible. */
    void setButtonText (const juce::String& newText);

    void setAline (const juce::Justification& justification);
    void setFont (const juce::String& fontName);
    void setStyle (const int& style);

protected:
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    std::unique_ptr<BtnLookAndFeel> m_btnLook;
    juce::Justification m_aline{ juce::Justification::centred };
    juce::String m_fontName{ juce::Font::getDefaultSansSerifFontName() };
    int m_style = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlineButton)
};

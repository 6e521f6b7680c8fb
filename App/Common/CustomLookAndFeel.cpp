// SPDX-License-Identifier: GPL-3.0-or-later
#include "CustomLookAndFeel.h"

#include "Linux/Fonts/SystemFonts.h"
#include "Loader/TxtLoader.h"

//==============================================================================
LangLookAndFeel::LangLookAndFeel() = default;
LangLookAndFeel::~LangLookAndFeel() = default;

juce::Font LangLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Item ids are the language index plus one, because a ComboBox reserves id 0 for no selection:
    // id 3 gives index 2.
    const auto index = (unsigned int) (box.getSelectedId() - 1);
    // The height is 85% of the box's, capped at 15: a box 16 high gets 13.6, one 20 high gets 15
    // instead of 17.
    return SystemFonts::makeFont (TxtLoader::getInstance()->getFont (index),
                                  juce::jmin (15.0f, (float) box.getHeight() * 0.85f), juce::Font::plain);
}

juce::PopupMenu::Options LangLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // JUCE takes the row height from the box's label, two units lower than the box.
    return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label)
        .withStandardItemHeight (juce::jlimit (12, 24, box.getHeight()));
}

// Draws one row in layers: highlight, image or tick, text, shortcut, arrow. In between, it changes
// the fallback family that SystemFonts shares with other drawing code. The separator's early
// return comes before that change; a new return added after it must restore the saved family
// first.
void LangLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* image, const juce::Colour* textColourToUse)
{
    const int width = area.getWidth();
    const int height = area.getHeight();
    const float halfH = (float) height * 0.5f;

    if (isSeparator)
    {
        // A dark translucent line with a light one directly below it looks like an engraved
        // groove.
        g.setColour (juce::Colour (0x33000000));
        g.drawLine (5.5f, halfH, (float) width - 5.5f, halfH);
        g.setColour (juce::Colour (0x66FFFFFF));
        g.drawLine (5.5f, halfH + 1.0f, (float) width - 5.5f, halfH + 1.0f);
        return;
    }

    // The caller's colour, when given, applies to unhighlighted rows only; the highlight brings
    // its own text colour.
    const auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);

    if (isHighlighted)
    {
        g.setColour (juce::Colour (0xFF000040));
        g.fillRect (1, 1, width - 2, height - 2);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (textColour);
    }

    // setOpacity alters the colour just set, so it must follow the setColour calls above. It fades
    // the text, tick and arrow, but not the highlight already painted.
    if (! isActive)
        g.setOpacity (0.3f);

    // Each row draws its language's name with that language's font as the fallback, so that
    // the name's own script shows; the panel's fallback is put back afterwards.
    const auto savedFallback = SystemFonts::getFallbackFamily();
    auto* texts = TxtLoader::getInstance();

    // The row is recognised by its text alone, ignoring case. A text that matches no language name
    // keeps the panel's fallback.
    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
    {
        if (text.equalsIgnoreCase (texts->getLang (i)))
        {
            SystemFonts::setFallbackFamily (texts->getFont (i));
            break;
        }
    }

    // The font is built after the loop so that it picks up the row's fallback family.
    auto font = SystemFonts::withFallback (getPopupMenuFont());

    // The text may fill at most the row's height divided by 1.3: a row 13 high limits the font to
    // 10.
    if (font.getHeight() > (float) height / 1.3f)
        font.setHeight ((float) height / 1.3f);

    g.setFont (font);

    // The left column, 1.25 times the row height, holds the image or tick: 25 units for a row 20
    // high, of which 21 are used for drawing.
    const int leftBorder = (height * 5) / 4;
    const int rightBorder = 4;

    // An image takes the tick's place, so a ticked item that has an image shows only the image.
    if (image != nullptr)
    {
        image->drawWithin (g, juce::Rectangle<float> (2.0f, 1.0f, (float) (leftBorder - 4), (float) (height - 2)),
                           juce::RectanglePlacement (0x124), 1.0f);
    }
    else if (isTicked)
    {
        // The tick keeps its proportions inside a box as high as the font's ascent, centred on the
        // row's middle line.
        const auto tick = getTickShape (1.0f);
        const auto th = font.getAscent();
        const auto ty = halfH - th * 0.5f;
        g.fillPath (tick, tick.getTransformToScaleToFit (2.0f, ty, (float) (leftBorder - 4), th, true,
                                                         juce::Justification (36)));
    }

    g.drawFittedText (text, leftBorder, 0, width - (leftBorder + rightBorder), height, juce::Justification (33), 1,
                      0.7f);

    if (shortcutKeyText.isNotEmpty())
    {
        // Deriving this from the current font keeps the row's fallback and its height limit. The
        // shortcut shares the caption's area, but that area ends 8 units before the row's right
        // edge instead of 4.
        auto shortcutFont = g.getCurrentFont();
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, leftBorder, 0, width - (leftBorder + rightBorder + 4), height,
                    juce::Justification (34), true);
    }

    if (hasSubMenu)
    {
        // The arrow is sized from the plain menu font, not the row's, so it does not vary with the
        // language. An ascent of 10 gives a triangle 6 high and 3.6 wide.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) width - (float) height * 0.6f;

        juce::Path arrow;
        arrow.addTriangle (x, halfH - arrowH * 0.5f, x, halfH + arrowH * 0.5f, x + arrowH * 0.6f, halfH);
        g.fillPath (arrow);
    }

    SystemFonts::setFallbackFamily (savedFallback);
}

//==============================================================================
ProgressLookAndFeel::ProgressLookAndFeel() = default;
ProgressLookAndFeel::~ProgressLookAndFeel() = default;

void ProgressLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                           double progress, const juce::String& textToShow)
{
    g.fillAll (bar.findColour (juce::ProgressBar::backgroundColourId));

    juce::ColourGradient gradient (juce::Colour (167, 167, 167), 2.0f, 2.0f, juce::Colour (108, 108, 108), 2.0f,
                                   (float) (height - 4), false);
    gradient.addColour (0.5, juce::Colour (100, 100, 100));

    // The track is inset by 2 units on each side. With a width of 204, a progress of 0.25 fills 50
    // of 200 units; values below 0 draw an empty bar and values above 1 a full one. The limits
    // need a width of at least 4.
    const double fillWidth = juce::jlimit (0.0, (double) (width - 4), progress * (double) (width - 4));
    g.setGradientFill (gradient);
    g.fillRect (juce::Rectangle<float> (2.0f, 2.0f, (float) fillWidth, (float) (height - 4)));

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        // The caption is drawn last, over the filled part, at 80% of the bar's height. No font
        // name is given, which leaves the typeface to makeFont.
        g.setFont (SystemFonts::makeFont ({}, (float) height * 0.8f, juce::Font::plain));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification (36), false);
    }
}

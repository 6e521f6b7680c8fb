// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/CustomLookAndFeel.h"
#include "Linux/Fonts/SystemFonts.h"
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Draws popup menu rows into small transparent images and judges the look and feel by the pixels
// left there, and asks it directly for combo box fonts and popup row heights. The fixture creates
// the text loader before each test and releases it afterwards; the tests take language names and
// font names from it by index. Since an image starts out fully transparent, alpha above zero means
// that something was drawn. The fallback font family is shared static state, so a test that sets
// it has to clear it again.
const juce::Colour navy (0xFF000040);

// The text's own pixels on the navy row, whatever the edges blend.
bool isWhiteText (juce::Colour c)
{
    // A blend of white over navy has red at 255 times its coverage, so only pixels at least about
    // 78% white pass.
    return c.getRed() >= 200 && c.getGreen() >= 200 && c.getBlue() >= 200;
}

struct LangLook : public ::testing::Test
{
    void SetUp() override
    {
        TxtLoader::createInstance();
        texts = TxtLoader::getInstance();
    }

    // The texts pointer is borrowed from the loader and must not be used once the instance is
    // released.
    void TearDown() override
    {
        TxtLoader::releaseInstance();
    }

    // Each call gets a fresh image, so no ink carries over from one row to the next. The row is
    // drawn as active and without a submenu, shortcut, icon or text colour of its own.
    juce::Image drawRow (const juce::String& text, bool highlighted, bool ticked, bool separator = false)
    {
        juce::Image image (juce::Image::ARGB, 360, 20, true);
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, image.getBounds(), separator, true, highlighted, ticked, false, text, {}, nullptr,
                                nullptr);
        return image;
    }

    // Areas are given as x, y, width and height, and the right and bottom edges are exclusive: {
    // 25, 0, 331, 20 } covers x 25 to 355 and y 0 to 19.
    static int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                            const std::function<bool (juce::Colour)>& wanted)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += wanted (image.getPixelAt (x, y)) ? 1 : 0;

        return count;
    }

    // Declared before the look and feel, so that JUCE is initialised before it is built and shut
    // down only after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI gui;
    TxtLoader* texts = nullptr;
    LangLookAndFeel look;
};
} // namespace

TEST_F (LangLook, HighlightedRowIsNavyInsetByOneWithWhiteText)
{
    const auto row = drawRow (texts->getLang (0), true, false);

    EXPECT_EQ (row.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (row.getPixelAt (359, 19).getAlpha(), 0);
    EXPECT_EQ (row.getPixelAt (1, 1), navy);
    EXPECT_EQ (row.getPixelAt (358, 18), navy);
    EXPECT_GT (countPixels (row, { 25, 0, 331, 20 }, isWhiteText), 10);

    const auto plain = drawRow (texts->getLang (0), false, false);
    EXPECT_EQ (countPixels (plain, plain.getBounds(), [] (juce::Colour c) { return c == navy; }), 0);
    // A transparent pixel has brightness 0 too, so the alpha test is what keeps the empty
    // background out of the count.
    EXPECT_GT (countPixels (plain, { 25, 0, 331, 20 },
                            [] (juce::Colour c) { return c.getAlpha() > 128 && c.getBrightness() < 0.1f; }),
               10);
}

TEST_F (LangLook, OnlyTheTickedRowHasATickInItsLeftBorder)
{
    const auto isInk = [] (juce::Colour c) { return c.getAlpha() > 0; };

    // The left border of a 20-high row is 25 wide; the text starts after it.
    EXPECT_GT (countPixels (drawRow (texts->getLang (2), false, true), { 0, 0, 25, 20 }, isInk), 10);
    // The same text without the tick leaves the border empty, so the ink counted above comes from
    // the tick and not from the text.
    EXPECT_EQ (countPixels (drawRow (texts->getLang (2), false, false), { 0, 0, 25, 20 }, isInk), 0);
}

TEST_F (LangLook, FallbackTypefaceIsPutBackAfterEveryRow)
{
    SystemFonts::setFallbackFamily ("The panel's own");

    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
    {
        drawRow (texts->getLang (i), i % 2 == 0, i == 11);
        EXPECT_EQ (SystemFonts::getFallbackFamily(), "The panel's own") << i;
    }

    // Text that matches no language must leave the fallback family as it was, too.
    drawRow ("not a language", false, false);
    EXPECT_EQ (SystemFonts::getFallbackFamily(), "The panel's own");
    SystemFonts::setFallbackFamily ({});
}

TEST_F (LangLook, SeparatorIsTwoLinesDarkAboveLightAndNoText)
{
    const auto row = drawRow (texts->getLang (0), false, false, true);
    const auto touched = [] (juce::Colour c) { return c.getAlpha() > 0; };

    // With rows 0 to 8 and 12 to 19 empty, the separator can only lie in rows 9 to 11, and it
    // keeps 5 pixels clear at either end.
    EXPECT_EQ (countPixels (row, { 0, 0, 360, 9 }, touched), 0);
    EXPECT_EQ (countPixels (row, { 0, 12, 360, 8 }, touched), 0);
    EXPECT_EQ (countPixels (row, { 0, 0, 5, 20 }, touched), 0);
    EXPECT_EQ (countPixels (row, { 355, 0, 5, 20 }, touched), 0);

    // The dark line sits half a unit above the light one's middle.
    EXPECT_LT (row.getPixelAt (100, 9).getBrightness(), 0.1f);
    EXPECT_GT (row.getPixelAt (100, 11).getBrightness(), 0.9f);
}

TEST_F (LangLook, ClosedBoxUsesTheSelectedLanguagesFont)
{
    juce::ComboBox box;
    box.setSize (360, 20);

    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
        box.addItem (texts->getLang (i), (int) i + 1);

    // Item ids are the language index plus one, because JUCE keeps id 0 for no selection; id 12 is
    // therefore language 11.
    box.setSelectedId (12, juce::dontSendNotification);
    auto font = look.getComboBoxFont (box);
    EXPECT_EQ (font.getTypefaceName(), texts->getFont (11));
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_FALSE (font.isBold());

    box.setSize (360, 10);
    // Both heights fit 0.85 of the box height with a cap of 15: a box of 20 would give 17 and is
    // capped, a box of 10 gives 8.5.
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), 8.5f);

    // Nothing selected: the default font.
    box.setSelectedId (0, juce::dontSendNotification);
    EXPECT_EQ (look.getComboBoxFont (box).getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST_F (LangLook, DropDownRowsAreAsHighAsTheBoxWithinTwelveToTwentyFour)
{
    juce::ComboBox box;
    juce::Label label;

    for (const auto& [boxHeight, rowHeight] :
         { std::pair<int, int>{ 20, 20 }, { 10, 12 }, { 12, 12 }, { 24, 24 }, { 40, 24 } })
    {
        box.setSize (360, boxHeight);
        // The label is 2 lower than the box, so a row height of 20 for a box of 20 follows the box
        // and not the label's 18.
        label.setBounds (box.getLocalBounds().reduced (1));
        EXPECT_EQ (look.getOptionsForComboBoxPopupMenu (box, label).getStandardItemHeight(), rowHeight)
            << "box " << boxHeight;
    }
}

TEST_F (LangLook, ARowOfThePanelsListHasTheTickInItsBorderAndTheTextAfterIt)
{
    juce::ComboBox box;
    juce::Label label;
    box.setSize (360, 20);
    label.setBounds (box.getLocalBounds().reduced (1));
    const int height = look.getOptionsForComboBoxPopupMenu (box, label).getStandardItemHeight();
    // The pixel limits below hold only for a row of 20, so another height ends the test here.
    ASSERT_EQ (height, 20);

    juce::Image row (juce::Image::ARGB, 360, height, true);
    {
        juce::Graphics g (row);
        look.drawPopupMenuItem (g, row.getBounds(), false, true, false, true, false, "English", {}, nullptr, nullptr);
    }

    // The font is 20 / 1.3 high: its capitals and descenders fill most of the row, never more.
    const auto isInk = [] (juce::Colour c) { return c.getAlpha() > 0; };
    // These start values fail the checks if nothing is drawn: tickRight stays at -1, textLeft at
    // 360, and the text height comes to -1 - 20 + 1 = -20.
    int top = height, bottom = -1, textLeft = 360, tickRight = -1;

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < 360; ++x)
        {
            if (! isInk (row.getPixelAt (x, y)))
                continue;

            if (x < 25)
            {
                tickRight = std::max (tickRight, x);
            }
            else
            {
                textLeft = std::min (textLeft, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
        }
    }

    EXPECT_GE (tickRight, 2) << "a tick in the left border";
    EXPECT_LT (tickRight, 23) << "the tick stays within (2, 21)";
    EXPECT_GE (textLeft, 25);
    EXPECT_LE (textLeft, 27) << "the text starts at x 25";
    // Top and bottom are both inked rows, hence the plus one: ink from row 3 to row 17 is 15 high.
    EXPECT_GE (bottom - top + 1, 13) << "\"English\" from its capital to its descender at height 15.38";
    EXPECT_LE (bottom - top + 1, 17);
}

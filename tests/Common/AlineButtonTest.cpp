// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/AlineButton.h"
#include "Linux/Fonts/SystemFonts.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour panelColour (234, 234, 234);
const juce::Colour captionColour (16, 16, 16);

// Keeps JUCE's GUI running for one test. Each test declares it first, so it is destroyed last,
// after the buttons and images that need it.
struct Gui
{
    const juce::ScopedJuceInitialiser_GUI gui;
};

// Paints the button into an image without a window or a mouse. The image starts fully transparent,
// so a pixel with alpha 0 is one that the button did not touch.
juce::Image renderButton (AlineButton& button, juce::Button::ButtonState state = juce::Button::buttonNormal)
{
    button.setState (state);
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    button.paintEntireComponent (g, true);
    return image;
}

// A button of 100 by 20 in the panel's colours. The caption is set even when it is empty, since a
// juce::Button starts with its name as its text, and text would disturb the pixels read from the
// background.
std::unique_ptr<AlineButton> panelButton (const juce::String& caption = {})
{
    auto button = std::make_unique<AlineButton> ("OK");
    button->setButtonText (caption);
    button->setStyle (1);
    button->setColour (juce::TextButton::buttonColourId, panelColour);
    button->setColour (juce::TextButton::buttonOnColourId, panelColour);
    button->setSize (100, 20);
    return button;
}

// Compares each channel on its own within the tolerance. Alpha is not compared.
void expectColour (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what << " " << actual.toString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what << " " << actual.toString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what << " " << actual.toString();
}

// The darkest pixel of the caption area: the caption's own colour where it is drawn solid.
juce::Colour darkestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    // White is the result when no pixel is darker. The area must be covered by the background,
    // because a transparent pixel reads as black and would win.
    juce::Colour darkest = juce::Colours::white;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() < darkest.getBrightness())
                darkest = image.getPixelAt (x, y);

    return darkest;
}
} // namespace

TEST (AlineButton, PanelButtonAtRestAndPressed)
{
    Gui gui;
    auto button = panelButton();

    const auto rest = renderButton (*button);
    // The greys follow from the panel colour as in the toggled test: darker (0.2f) gives 234 / 1.2
    // = 195 for the middle, darker (0.7f) gives 234 / 1.7 = 137 for the outline.
    expectColour (rest.getPixelAt (50, 10), juce::Colour (195, 195, 195), 2, "middle stop at rest");
    expectColour (rest.getPixelAt (50, 0), juce::Colour (137, 137, 137), 1, "outline at rest");
    EXPECT_EQ (rest.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";

    const auto pressed = renderButton (*button, juce::Button::buttonDown);
    expectColour (pressed.getPixelAt (50, 10), juce::Colour (82, 156, 231), 2, "middle stop pressed");
    // Pressing turns the fill blue but leaves the outline at its grey.
    expectColour (pressed.getPixelAt (50, 0), juce::Colour (137, 137, 137), 1, "outline pressed");

    // The first row inside the outline is a tenth of the way from the top stop to the middle one.
    const auto nearTop = [] (juce::Colour top, juce::Colour middle) { return top.interpolatedWith (middle, 0.1f); };
    // At rest that is 255 - 0.1 * (255 - 195) = 249 in each channel.
    expectColour (rest.getPixelAt (50, 1), nearTop (juce::Colours::white, juce::Colour (195, 195, 195)), 4,
                  "top stop at rest");
    expectColour (pressed.getPixelAt (50, 1), nearTop (juce::Colour (185, 200, 240), juce::Colour (82, 156, 231)), 4,
                  "top stop pressed");

    // Hovering changes nothing.
    EXPECT_TRUE (renderButton (*button, juce::Button::buttonOver).getPixelAt (50, 10) == rest.getPixelAt (50, 10));
}

TEST (AlineButton, ToggledTakesTheButtonOnColour)
{
    Gui gui;
    auto button = panelButton();
    const juce::Colour onColour (200, 40, 40);
    // Only the on colour differs from the panel's, so a button that ignored its toggle state would
    // still show 195 grey and fail.
    button->setColour (juce::TextButton::buttonOnColourId, onColour);
    button->setToggleState (true, juce::dontSendNotification);

    const auto image = renderButton (*button);
    // Close to the middle stop; the gradient's sampling is a few levels off exact.
    expectColour (image.getPixelAt (50, 10), onColour.darker (0.2f), 8, "middle stop");
    // With red 200 and green and blue 40, the outline is 200 / 1.7 = 117 and 40 / 1.7 = 23.
    expectColour (image.getPixelAt (50, 0), onColour.darker (0.7f), 1, "outline");
}

TEST (AlineButton, ConnectedEdgeIsSquareAndIndentedByATenth)
{
    Gui gui;
    auto free = panelButton();
    auto connected = panelButton();
    // Only the left edge is connected, so the right edge of the same button serves as the free one
    // to compare with.
    connected->setConnectedEdges (juce::Button::ConnectedOnLeft);

    const auto freeImage = renderButton (*free);
    const auto connectedImage = renderButton (*connected);

    // Square corners on the left: the corner pixels are covered; the right ones stay round.
    EXPECT_GT (connectedImage.getPixelAt (0, 0).getAlpha(), 100);
    EXPECT_GT (connectedImage.getPixelAt (0, 19).getAlpha(), 100);
    EXPECT_EQ (connectedImage.getPixelAt (99, 0).getAlpha(), 0);
    // The counterpart: without the connection the same corner stays uncovered.
    EXPECT_EQ (freeImage.getPixelAt (0, 0).getAlpha(), 0);

    // The outline centred 0.1 from the edge covers the first column only in part, so the lighter
    // fill shows through there; centred at 0.5 (the free right edge) it covers the last column.
    EXPECT_GT (connectedImage.getPixelAt (0, 10).getRed(), connectedImage.getPixelAt (99, 10).getRed() + 10);
    // Both edges of the free button look alike, so the difference found above comes from the
    // connection. Row 10 is at mid-height, away from the corners.
    EXPECT_NEAR (freeImage.getPixelAt (0, 10).getRed(), freeImage.getPixelAt (99, 10).getRed(), 2);
}

TEST (AlineButton, CaptionIsAlwaysDarkGreyAndScalesWithSmallButtons)
{
    Gui gui;
    auto button = panelButton ("Start");
    button->setSize (100, 20);

    // The area is the button less 4 on every side. With a tolerance of 0, at least one pixel must
    // carry the caption colour unmixed.
    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        expectColour (darkestIn (renderButton (*button, state), { 4, 4, 92, 12 }), captionColour, 0, "caption");

    button->setToggleState (true, juce::dontSendNotification);
    expectColour (darkestIn (renderButton (*button), { 4, 4, 92, 12 }), captionColour, 0, "toggled caption");
    // The toggle is taken back so that the next check sees the disabled state alone.
    button->setToggleState (false, juce::dontSendNotification);
    button->setEnabled (false);
    expectColour (darkestIn (renderButton (*button), { 4, 4, 92, 12 }), captionColour, 0, "disabled caption");

    // A button 10 tall draws its caption 8 high: the same pixels as the caption drawn by hand at
    // that height over the bare background.
    auto small = panelButton ("Start");
    small->setSize (100, 10);
    const auto drawn = renderButton (*small);

    // The same button without a caption supplies the background, so any pixel that differs in the
    // end comes from the way the caption was drawn.
    auto bare = panelButton();
    bare->setSize (100, 10);
    auto expected = renderButton (*bare);
    {
        juce::Graphics g (expected);
        g.setFont (SystemFonts::makeFont ({}, 8.0f, juce::Font::bold));
        g.setColour (captionColour);
        // The rectangle again leaves 4 on every side, which makes it only 2 high here. The text is
        // held to one line and may be squeezed to 0.7 of its width.
        g.drawFittedText ("Start", 4, 4, 92, 2, juce::Justification::centred, 1, 0.7f);
    }

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ (drawn.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << "," << y;
}

TEST (AlineButton, NoBackgroundWhenNotLargerThanTheOutline)
{
    // The background is drawn directly, not through a button, because component sizes are whole
    // numbers and the cases need fractions.
    Gui gui;
    BtnLookAndFeel look;

    struct Case
    {
        float width, height;
        bool drawn;
    };

    // A side of 1.0 or less, in either direction, must leave the image untouched; 1.5 is already
    // enough to draw.
    for (const auto& c : { Case{ 1.0f, 19.0f, false }, Case{ 99.0f, 1.0f, false }, Case{ 0.5f, 19.0f, false },
                           Case{ 1.5f, 19.0f, true }, Case{ 99.0f, 19.0f, true } })
    {
        // Each case gets a fresh transparent image, so any pixel with alpha was drawn by this
        // call.
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        {
            juce::Graphics g (image);
            look.drawBackground (g, 0.5f, 0.5f, c.width, c.height, panelColour, 1.0f, -1.0f, false, false, false, false,
                                 false);
        }

        bool anyPixel = false;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                anyPixel = anyPixel || image.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_EQ (anyPixel, c.drawn) << c.width << " x " << c.height;
    }
}

TEST (AlineButton, LongCaptionStaysOnOneLine)
{
    Gui gui;
    auto button = panelButton ("A caption much too long for a button of one hundred units");
    const auto image = renderButton (*button);

    // Nothing of the caption spills outside its one-line rectangle.
    for (int x = 0; x < 100; ++x)
    {
        // The caption's rectangle covers rows 4 to 15, so rows 2 and 17 lie just above and below
        // it.
        EXPECT_NE (image.getPixelAt (x, 2), captionColour);
        EXPECT_NE (image.getPixelAt (x, 17), captionColour);
    }

    // Without this check the loop above would also pass for a button that drew no caption at all.
    EXPECT_EQ (darkestIn (image, { 4, 4, 92, 12 }), captionColour);
}

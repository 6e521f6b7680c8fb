// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/CustomLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Checks the pixels that ProgressLookAndFeel paints for a bar of 360 by 20. The first test has the
// look paint straight into an image and compares single pixels with the track colour; the second
// lets the bar paint itself and searches for a white caption. Both use the same dark track, so a
// pixel of another colour was painted over it.
const juce::Colour track (8, 8, 8);
const juce::Colour gradientEnd (108, 108, 108);

// The progress is passed on as given and the bar's own value is not read, so no timer or message
// loop is involved and values outside 0 to 1 reach the look unchanged.
juce::Image drawBar (ProgressLookAndFeel& look, juce::ProgressBar& bar, double progress, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    juce::Graphics g (image);
    look.drawProgressBar (g, bar, bar.getWidth(), bar.getHeight(), progress, text);
    return image;
}

// The white caption's own pixels: the bar itself is no lighter than (167, 167, 167).
bool hasCaption (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() >= 200 && c.getGreen() >= 200 && c.getBlue() >= 200)
                return true;

    return false;
}
} // namespace

TEST (ProgressLook, TrackAndFillWidths)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ProgressLookAndFeel look;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setColour (juce::ProgressBar::backgroundColourId, track);
    bar.setSize (360, 20);

    struct Case
    {
        double progress;
        int filledUpTo; // the first column after the fill
    };

    // With a border of 2 the fill has 356 columns, so 0.5 ends at 2 + 178 = 180 and 1.0 at 358.
    // Values out of range are clamped: -0.5 paints like 0.0, and 1.5 like 1.0.
    for (const auto& c : { Case{ 0.0, 2 }, Case{ 0.5, 180 }, Case{ 1.0, 358 }, Case{ -0.5, 2 }, Case{ 1.5, 358 } })
    {
        const auto image = drawBar (look, bar, c.progress, {});

        for (int x : { 0, 1, c.filledUpTo, 359 })
            EXPECT_EQ (image.getPixelAt (x, 10), track) << "progress " << c.progress << " x " << x;

        EXPECT_EQ (image.getPixelAt (100, 0), track);
        EXPECT_EQ (image.getPixelAt (100, 19), track);

        // An empty fill has no columns to look at. Otherwise column 100 lies inside it, whether it
        // ends at 180 or 358.
        if (c.filledUpTo > 2)
        {
            EXPECT_NE (image.getPixelAt (2, 10), track) << "progress " << c.progress;
            EXPECT_NE (image.getPixelAt (c.filledUpTo - 1, 10), track) << "progress " << c.progress;

            // The gradient ends at height - 4 while the fill reaches height - 2.
            EXPECT_EQ (image.getPixelAt (100, 16), gradientEnd);
            EXPECT_EQ (image.getPixelAt (100, 17), gradientEnd);
            EXPECT_GT (image.getPixelAt (100, 2).getRed(), 150);
        }
    }
}

TEST (ProgressLook, CaptionOnlyWithinZeroToOne)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ProgressLookAndFeel look;

    for (double value : { -0.5, 0.0, 0.5, 1.0, 1.5 })
    {
        // The bar keeps a reference to this variable, so it is declared first and outlives the
        // bar.
        double progress = value;
        juce::ProgressBar bar (progress);
        bar.setLookAndFeel (&look);
        bar.setColour (juce::ProgressBar::backgroundColourId, track);
        bar.setSize (360, 20);
        bar.setVisible (true);

        // The bar polls its value with a timer of its own.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);

        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (hasCaption (image), value >= 0.0 && value <= 1.0) << "progress " << value;
        bar.setLookAndFeel (nullptr);
    }
}

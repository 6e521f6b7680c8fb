// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

/**
    Makes typeface names resolve to installed fonts that cover their languages, and draws any
    character a font lacks from the process-wide fallback typeface, as the desktop does elsewhere.

    JUCE on Linux finds a family only under its exact name among the .ttf and .otf files it scans,
    and draws a box for every character that the family it found lacks. While installed, fontconfig
    chooses the font of every typeface name instead (aliases such as "Arial", .ttc collections and
    synthetic bold included), and each character a font lacks comes from the fallback family
    (setFallbackFamily).

    Message thread only.
*/
namespace SystemFonts
{
/**
    Sets a default look and feel (JUCE's own, with these typefaces) and drops the typefaces JUCE
    chose before. fontLanguages pairs each font name the program draws with with the code of a
    language drawn with it ("en", "ru", "zh-Hans", "zh-Hant", "ko", "ja"); a name may come several
    times. Such a name gives the font that fontconfig prefers among those that cover all its
    languages; the default typeface names (juce::Font::getDefaultSansSerifFontName() and its
    siblings) give fonts that cover English; any other name gives fontconfig's match for it.
    Typefaces are made once per name and style. Installing again replaces the table.
*/
void install (const std::vector<std::pair<juce::String, juce::String>>& fontLanguages);

/**
    Names the family whose typeface draws the characters that a font lacks. With JUCE 7 this holds
    for every font at once, as text is laid out and drawn (juce::Font::setFallbackFontName); with
    JUCE 8 for each font made from then on by makeFont or withFallback, as JUCE 8 keeps a fallback
    list in each font.
*/
void setFallbackFamily (const juce::String& family);

/** The family that setFallbackFamily named last. */
juce::String getFallbackFamily();

/** A font of the family (empty: the default sans-serif), its height in pixels and juce::Font style
    flags, whose missing characters come from the fallback family. */
juce::Font makeFont (const juce::String& family, float height, int styleFlags);

/** The font, with its missing characters from the fallback family: for fonts that JUCE makes. */
juce::Font withFallback (juce::Font font);

/** Puts back the default look and feel that was there before install and drops the typefaces;
    fonts that hold one keep it. Harmless when nothing is installed. */
void uninstall();
} // namespace SystemFonts

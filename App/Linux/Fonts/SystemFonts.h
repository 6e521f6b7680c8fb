// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/**
    Makes typeface names resolve to installed fonts that cover their languages, and draws any
    character a font lacks from the process-wide fallback typeface, as the desktop does elsewhere.

    JUCE on Linux finds a family only under its exact name among the .ttf and .otf files it scans,
    and draws a box for every character that the family it found lacks. While installed, fontconfig
    chooses the font of every typeface name instead (aliases such as "Arial", .ttc collections and
    synthetic bold included), and each character a font lacks comes from the typeface named by
    juce::Font::getFallbackFontName() at the time it is laid out and drawn.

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

/** Puts back the default look and feel that was there before install and drops the typefaces;
    fonts that hold one keep it. Harmless when nothing is installed. */
void uninstall();
} // namespace SystemFonts

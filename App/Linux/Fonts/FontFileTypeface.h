// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Opens one face of a font file as a typeface, through FreeType.

    The typeface has a glyph only for the characters that the face maps: JUCE draws every other
    character from the process-wide fallback typeface (juce::Font::setFallbackFontName), as it
    stands when the text is laid out and drawn. White space that the face lacks keeps the width of
    the face's missing-glyph character and draws nothing, as in JUCE's own typefaces, so that a line
    break still has a place in a layout. With embolden, outlines are thickened for a bold style the
    family does not have. Glyph numbers are the characters themselves.

    file: the font file; faceIndex: the face within it (0 for a .ttf or .otf); family and style: what
    the typeface calls itself. Gives null when FreeType cannot open the face or it has no outlines.
    Message thread only, like every juce::Typeface that draws through the software renderer.
*/
juce::Typeface::Ptr openFontFileTypeface (const juce::String& file, int faceIndex, bool embolden,
                                          const juce::String& family, const juce::String& style);

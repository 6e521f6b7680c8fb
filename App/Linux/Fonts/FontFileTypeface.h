// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Opens one face of a font file as a typeface.

    With JUCE 7 the typeface draws the face's outlines through FreeType and has a glyph only for
    the characters that the face maps: JUCE draws every other character from the process-wide
    fallback typeface, as it stands when the text is laid out and drawn. White space that the face
    lacks keeps the width of the face's missing-glyph character and draws nothing, as in JUCE's own
    typefaces, so that a line break still has a place in a layout. Glyph numbers are the characters
    themselves. With JUCE 8 it is JUCE's own typeface of the file, which finds what a face lacks
    through each font's fallback families (SystemFonts::makeFont), and opens only the first face of
    a collection.

    With embolden, outlines are thickened for a bold style the family does not have.
    file: the font file; faceIndex: the face within it (0 for a .ttf or .otf); family and style: what
    the typeface calls itself (JUCE 8 takes the face's own name). Gives null when the face cannot be
    opened or has no outlines. Message thread only, like every juce::Typeface that draws through
    the software renderer.
*/
juce::Typeface::Ptr openFontFileTypeface (const juce::String& file, int faceIndex, bool embolden,
                                          const juce::String& family, const juce::String& style);

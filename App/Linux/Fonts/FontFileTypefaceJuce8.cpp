// SPDX-License-Identifier: GPL-3.0-or-later
#include "FontFileTypeface.h"

// JUCE 8 draws every typeface through HarfBuzz and loads a font file's bytes itself. While the
// typeface of those bytes lives, JUCE also finds the face by its own family name, and a style the
// face lacks is then drawn with JUCE's synthetic bold or slant.
juce::Typeface::Ptr openFontFileTypeface (const juce::String& file, int faceIndex, bool embolden, const juce::String&,
                                          const juce::String& style)
{
    // JUCE opens only the first face of a collection from its bytes.
    if (faceIndex != 0)
        return nullptr;

    juce::MemoryBlock data;

    if (! juce::File (file).loadFileAsData (data))
        return nullptr;

    auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    if (face == nullptr || ! embolden)
        return face;

    const auto italic = style.containsIgnoreCase ("Italic");
    const juce::Font bold (
        juce::FontOptions (face->getName(), face->getStyle(), 12.0f).withStyle (italic ? "Bold Italic" : "Bold"));
    return juce::Typeface::createSystemTypefaceFor (bold);
}

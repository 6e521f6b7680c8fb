// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/Fonts/SystemFonts.h"
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// No font maps a noncharacter: a typeface draws it as its missing-glyph box, or as nothing.
constexpr juce::juce_wchar noCharacter = 0xFDD0;

// Draws one character as a text is drawn, magnified four times so that shapes differ in pixels.
juce::Image drawCharacter (const juce::Font& font, juce::juce_wchar character)
{
    juce::Image image (juce::Image::ARGB, 128, 128, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (4.0f));
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawSingleLineText (juce::String::charToString (character), 4, 24);
    return image;
}

bool hasInk (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
                return true;

    return false;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pa.height; ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (pa.width * pa.pixelStride)) != 0)
            return false;

    return true;
}

// Unicode's space separators; JUCE's own test of white space depends on the C library's locale.
bool isSpace (juce::juce_wchar c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F
           || c == 0x3000;
}

// The characters of text that font draws wrongly, each once: a space that leaves ink, any other
// character that draws nothing or the missing-glyph box of its typeface or of the fallback
// typeface. Line breaks and tabs are never drawn.
std::string missingCharacters (const juce::Font& font, const juce::String& text)
{
    const auto fallback =
        SystemFonts::makeFont (SystemFonts::getFallbackFamily(), font.getHeight(), font.getStyleFlags());
    const juce::Image boxes[]{ drawCharacter (font, noCharacter), drawCharacter (fallback, noCharacter) };
    juce::String checked;
    juce::String missing;

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto character = t.getAndAdvance();

        if (character < 0x20 || checked.containsChar (character))
            continue;

        checked += juce::String::charToString (character);
        const auto picture = drawCharacter (font, character);
        const auto isBox =
            std::any_of (std::begin (boxes), std::end (boxes), [&] (auto& box) { return samePixels (picture, box); });

        if (isSpace (character) ? hasInk (picture) : (! hasInk (picture) || isBox))
            missing += juce::String::charToString (character);
    }

    return missing.toStdString();
}

// A row of the language list: the popup-menu font, reduced to fit a row 20 high.
juce::Font rowFont()
{
    juce::LookAndFeel_V2 look;
    auto font = SystemFonts::withFallback (look.getPopupMenuFont());
    font.setHeight (std::min (font.getHeight(), 20.0f / 1.3f));
    return font;
}

class SystemFontsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_loader = TxtLoader::getInstance();
        SystemFonts::install (fontLanguages());
    }

    void TearDown() override
    {
        SystemFonts::uninstall();
        TxtLoader::releaseInstance();
        SystemFonts::setFallbackFamily ({});
    }

    std::vector<std::pair<juce::String, juce::String>> fontLanguages() const
    {
        std::vector<std::pair<juce::String, juce::String>> fonts;

        for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
            fonts.emplace_back (m_loader->getFont (i), plangList[i].code);

        return fonts;
    }

    const juce::ScopedJuceInitialiser_GUI m_gui;
    TxtLoader* m_loader = nullptr;
};

class EveryLanguage : public SystemFontsTest, public ::testing::WithParamInterface<unsigned int>
{
};

// What the panel draws of a language: its texts (the version digits and model names included) in
// its own font, plain and bold, with its own font as the fallback, as the panel sets it.
TEST_P (EveryLanguage, TextsAreDrawnWithRealGlyphs)
{
    const auto language = GetParam();
    m_loader->setLocale (language);
    SystemFonts::setFallbackFamily (m_loader->getFont());

    juce::String texts ("0123456789");

    for (unsigned int id = 0; id < TEXT_COUNT; ++id)
        texts += m_loader->getString (id);

    for (const auto style : { juce::Font::plain, juce::Font::bold })
        EXPECT_EQ (missingCharacters (SystemFonts::makeFont (m_loader->getFont(), 13.0f, style), texts), "")
            << plangList[language].code << (style == juce::Font::bold ? " bold" : " plain");

    EXPECT_EQ (SystemFonts::getFallbackFamily(), m_loader->getFont (language));
}

// The language's name in the drop-down list (the default font, the language's font as fallback),
// and in the closed box (the language's font) whatever the current language's fallback.
TEST_P (EveryLanguage, NameIsDrawnWithRealGlyphsInTheList)
{
    const auto language = GetParam();
    const auto& name = m_loader->getLang (language);

    SystemFonts::setFallbackFamily (m_loader->getFont (language));
    EXPECT_EQ (missingCharacters (rowFont(), name), "") << "row of " << plangList[language].code;

    for (unsigned int current = 0; current < LANGUAGE_COUNT; ++current)
    {
        SystemFonts::setFallbackFamily (m_loader->getFont (current));
        EXPECT_EQ (
            missingCharacters (SystemFonts::makeFont (m_loader->getFont (language), 15.0f, juce::Font::plain), name),
            "")
            << "box showing " << plangList[language].code << " in " << plangList[current].code;
    }
}

// Ink of a text drawn in one line, at four times its size so that strokes are many pixels wide.
double inkOf (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 2400, 128, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (4.0f));
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawSingleLineText (text, 4, 24);
    }

    double ink = 0.0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            ink += pixels.getPixelColour (x, y).getFloatAlpha();

    return ink;
}

// The panel's headers are bold in every language, the families without a bold face of their own
// (Chinese, Japanese and Korean here) included.
TEST_P (EveryLanguage, BoldTextIsBolder)
{
    m_loader->setLocale (GetParam());
    SystemFonts::setFallbackFamily (m_loader->getFont());
    const auto header = m_loader->getString (IDS_LANGUAGE_TITLE).upToFirstOccurrenceOf ("\n", false, false);

    const auto plain = inkOf (SystemFonts::makeFont (m_loader->getFont(), 13.0f, juce::Font::plain), header);
    const auto bold = inkOf (SystemFonts::makeFont (m_loader->getFont(), 13.0f, juce::Font::bold), header);
    EXPECT_GT (bold, plain * 1.2) << header;
}

// A header ends with two line breaks and the next text goes below the last one's place: a line
// break that the font lacks still takes room.
TEST_P (EveryLanguage, LineBreaksTakeRoom)
{
    m_loader->setLocale (GetParam());
    SystemFonts::setFallbackFamily (m_loader->getFont());

    juce::GlyphArrangement layout;
    layout.addFittedText (SystemFonts::makeFont (m_loader->getFont(), 13.0f, juce::Font::bold),
                          m_loader->getString (IDS_LANGUAGE_TITLE) + "\n\n", 20.0f, 20.0f, 360.0f, 130.0f,
                          juce::Justification::topLeft, 10, 0.7f);

    const auto last = layout.getBoundingBox (layout.getNumGlyphs() - 1, 1, true);
    EXPECT_FALSE (last.isEmpty());
    EXPECT_GE (last.getY(), layout.getBoundingBox (0, 1, true).getBottom());
}

INSTANTIATE_TEST_SUITE_P (SystemFonts, EveryLanguage, ::testing::Range (0u, LANGUAGE_COUNT),
                          [] (const auto& info)
                          { return plangList[info.param].code.replaceCharacter ('-', '_').toStdString(); });

// The check above sees a missing glyph: no font has a noncharacter, and every font lacks it.
TEST_F (SystemFontsTest, ACharacterNoFontHasIsFoundMissing)
{
    const juce::String name = m_loader->getLang (11) + juce::String::charToString (noCharacter);
    SystemFonts::setFallbackFamily (m_loader->getFont (11));

    EXPECT_EQ (missingCharacters (SystemFonts::makeFont (m_loader->getFont (11), 13.0f, juce::Font::plain), name),
               juce::String::charToString (noCharacter).toStdString());
    EXPECT_EQ (missingCharacters (rowFont(), name), juce::String::charToString (noCharacter).toStdString());
}

TEST_F (SystemFontsTest, TypefacesAreMadeOncePerNameAndStyle)
{
    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
    {
        const auto& name = m_loader->getFont (i);
        const auto plain = SystemFonts::makeFont (name, 13.0f, juce::Font::plain).getTypefacePtr();
        const auto bold = SystemFonts::makeFont (name, 13.0f, juce::Font::bold).getTypefacePtr();

        EXPECT_NE (plain, bold) << name;
        EXPECT_EQ (SystemFonts::makeFont (name, 17.0f, juce::Font::plain).getTypefacePtr(), plain) << name;

        // Neither JUCE's own cache nor the fallback family changes what a name gives.
        juce::Typeface::clearTypefaceCache();
        SystemFonts::setFallbackFamily (m_loader->getFont ((i + 1) % LANGUAGE_COUNT));
        EXPECT_EQ (SystemFonts::makeFont (name, 15.0f, juce::Font::plain).getTypefacePtr(), plain) << name;
        EXPECT_EQ (SystemFonts::makeFont (name, 15.0f, juce::Font::bold).getTypefacePtr(), bold) << name;
    }
}
} // namespace

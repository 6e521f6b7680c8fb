// SPDX-License-Identifier: GPL-3.0-or-later
#include "FontFileTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace
{
/** The FreeType library that every typeface of this file draws with; each typeface keeps it alive. */
class FreeTypeLibrary final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FreeTypeLibrary>;

    /** The shared library, null when FreeType cannot start. */
    static Ptr getShared()
    {
        static const Ptr shared = create();
        return shared;
    }

    ~FreeTypeLibrary() override
    {
        FT_Done_FreeType (m_library);
    }

    FT_Library get() const noexcept
    {
        return m_library;
    }

private:
    explicit FreeTypeLibrary (FT_Library library)
        : m_library (library)
    {
    }

    static Ptr create()
    {
        FT_Library library = nullptr;

        if (FT_Init_FreeType (&library) != 0)
            return nullptr;

        return new FreeTypeLibrary (library);
    }

    FT_Library m_library;
};

/** Turns a glyph outline in font units into a path, y pointing down, scaled to the typeface's height. */
class OutlinePath
{
public:
    static bool convert (const FT_Outline& outline, float scale, juce::Path& path)
    {
        OutlinePath sink{ path, scale };
        const FT_Outline_Funcs funcs{ moveTo, lineTo, conicTo, cubicTo, 0, 0 };

        if (FT_Outline_Decompose (const_cast<FT_Outline*> (&outline), &funcs, &sink) != 0)
            return false;

        path.closeSubPath();
        return true;
    }

private:
    OutlinePath (juce::Path& path, float scale)
        : m_path (path)
        , m_scale (scale)
    {
    }

    juce::Point<float> point (const FT_Vector* v) const
    {
        return { (float) v->x * m_scale, (float) -v->y * m_scale };
    }

    static OutlinePath& sink (void* user)
    {
        return *static_cast<OutlinePath*> (user);
    }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& s = sink (user);
        s.m_path.closeSubPath();
        s.m_path.startNewSubPath (s.point (to));
        return 0;
    }

    static int lineTo (const FT_Vector* to, void* user)
    {
        auto& s = sink (user);
        s.m_path.lineTo (s.point (to));
        return 0;
    }

    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& s = sink (user);
        s.m_path.quadraticTo (s.point (control), s.point (to));
        return 0;
    }

    static int cubicTo (const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
    {
        auto& s = sink (user);
        s.m_path.cubicTo (s.point (control1), s.point (control2), s.point (to));
        return 0;
    }

    juce::Path& m_path;
    float m_scale;
};

/** A face of a font file; glyphs are loaded on first use and kept by CustomTypeface. */
class FontFileTypeface final : public juce::CustomTypeface
{
public:
    FontFileTypeface (FreeTypeLibrary::Ptr library, FT_Face face, bool embolden, const juce::String& family,
                      const juce::String& style)
        : m_library (std::move (library))
        , m_face (face)
        , m_embolden (embolden)
        , m_scale (1.0f / (float) (face->ascender - face->descender))
    {
        setCharacteristics (family, style, (float) face->ascender * m_scale, L' ');
    }

    ~FontFileTypeface() override
    {
        FT_Done_Face (m_face);
    }

    bool loadGlyphIfPossible (juce::juce_wchar character) override
    {
        const auto index = glyphIndex (character);

        // Returning false hands the character to the fallback typeface.
        if (index == 0 && ! juce::CharacterFunctions::isWhitespace (character))
            return false;

        if (FT_Load_Glyph (m_face, index,
                           FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING)
                != 0
            || m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;

        auto advance = (float) m_face->glyph->metrics.horiAdvance;
        juce::Path path;

        // White space the face lacks only takes the missing glyph's width: it is never drawn.
        if (index != 0)
        {
            if (m_embolden)
            {
                // FreeType's synthetic bold: a 24th of the em on each axis.
                const auto strength = (FT_Pos) (m_face->units_per_EM / 24);
                FT_Outline_EmboldenXY (&m_face->glyph->outline, strength, strength);
                advance += (float) strength;
            }

            if (! OutlinePath::convert (m_face->glyph->outline, m_scale, path))
                return false;
        }

        addGlyph (character, path, advance * m_scale);
        return true;
    }

    // Kerning comes from the face pair by pair as text is laid out, where CustomTypeface would need
    // every pair stored up front.
    float getStringWidth (const juce::String& text) override
    {
        auto width = CustomTypeface::getStringWidth (text);

        if (FT_HAS_KERNING (m_face))
            for (auto t = text.getCharPointer(); ! t.isEmpty();)
            {
                const auto left = glyphIndex (t.getAndAdvance());
                width += kerning (left, glyphIndex (*t));
            }

        return width;
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& resultGlyphs,
                            juce::Array<float>& xOffsets) override
    {
        const auto first = xOffsets.size();
        CustomTypeface::getGlyphPositions (text, resultGlyphs, xOffsets);

        if (! FT_HAS_KERNING (m_face))
            return;

        // xOffsets[first + n] is where the glyph of character n ends; a pair's kerning moves the
        // end of its left glyph and everything after it.
        auto t = text.getCharPointer();
        auto shift = 0.0f;

        for (auto i = first + 1; i < xOffsets.size() && ! t.isEmpty(); ++i)
        {
            const auto left = glyphIndex (t.getAndAdvance());
            shift += kerning (left, glyphIndex (*t));
            xOffsets.getReference (i) += shift;
        }
    }

private:
    FT_UInt glyphIndex (juce::juce_wchar character) const
    {
        return character == 0 ? 0 : FT_Get_Char_Index (m_face, (FT_ULong) character);
    }

    // Only between two glyphs of this face: a character from the fallback typeface has index 0.
    float kerning (FT_UInt left, FT_UInt right) const
    {
        FT_Vector amount;

        if (left == 0 || right == 0 || FT_Get_Kerning (m_face, left, right, FT_KERNING_UNSCALED, &amount) != 0)
            return 0.0f;

        return (float) amount.x * m_scale;
    }

    const FreeTypeLibrary::Ptr m_library;
    const FT_Face m_face;
    const bool m_embolden;
    const float m_scale;

    JUCE_DECLARE_NON_COPYABLE (FontFileTypeface)
};
} // namespace

juce::Typeface::Ptr openFontFileTypeface (const juce::String& file, int faceIndex, bool embolden,
                                          const juce::String& family, const juce::String& style)
{
    auto library = FreeTypeLibrary::getShared();

    if (library == nullptr)
        return nullptr;

    FT_Face face = nullptr;

    if (FT_New_Face (library->get(), file.toRawUTF8(), faceIndex, &face) != 0)
        return nullptr;

    if (! FT_IS_SCALABLE (face) || face->ascender - face->descender <= 0
        || FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0)
    {
        FT_Done_Face (face);
        return nullptr;
    }

    return new FontFileTypeface (std::move (library), face, embolden, family, style);
}

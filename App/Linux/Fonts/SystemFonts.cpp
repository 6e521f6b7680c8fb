// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFonts.h"

#include "FontFileTypeface.h"

#include <fontconfig/fontconfig.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace
{
using PatternPtr = std::unique_ptr<FcPattern, decltype (&FcPatternDestroy)>;
using FontSetPtr = std::unique_ptr<FcFontSet, decltype (&FcFontSetDestroy)>;

// The pointer is into the String's own storage, so it holds only while that String lives
// unchanged. Passing it straight to a fontconfig call is enough, as FcPatternAddString copies the
// text.
const FcChar8* fcString (const juce::String& s)
{
    return reinterpret_cast<const FcChar8*> (s.toRawUTF8());
}

/** fontconfig's tag of a language, from the program's language code. */
juce::String toFontconfigLanguage (const juce::String& code)
{
    // fontconfig names its Chinese languages by territory, not script: merely lower-casing would
    // give "zh-hans", which no font's language set matches. Codes such as "ko" pass through as
    // they are.
    if (code.equalsIgnoreCase ("zh-Hans"))
        return "zh-cn";

    if (code.equalsIgnoreCase ("zh-Hant"))
        return "zh-tw";

    return code.toLowerCase();
}

bool isDefaultTypefaceName (const juce::String& name)
{
    return name.isEmpty() || name == juce::Font::getDefaultSansSerifFontName()
           || name == juce::Font::getDefaultSerifFontName() || name == juce::Font::getDefaultMonospacedFontName();
}

/** The family to ask fontconfig for: JUCE's placeholders become fontconfig's generic families. */
juce::String toFontconfigFamily (const juce::String& name)
{
    if (name == juce::Font::getDefaultSerifFontName())
        return "serif";

    if (name == juce::Font::getDefaultMonospacedFontName())
        return "monospace";

    // Serif and monospace have returned above, so this catches the empty name and the sans-serif
    // placeholder.
    if (isDefaultTypefaceName (name))
        return "sans-serif";

    return name;
}

// The style describes the request, not the font found. It also decides, through the word "Italic",
// which bold style the JUCE 8 opener asks for when it emboldens.
juce::String styleName (bool bold, bool italic)
{
    if (bold && italic)
        return "Bold Italic";

    if (bold)
        return "Bold";

    return italic ? "Italic" : "Regular";
}

// Scores a font by how many of the languages it covers. A font without a language set scores 0 but
// remains a candidate; the set belongs to the pattern and must not be freed here.
int countCoveredLanguages (FcPattern* font, const juce::StringArray& languages)
{
    FcLangSet* covered = nullptr;

    if (FcPatternGetLangSet (font, FC_LANG, 0, &covered) != FcResultMatch)
        return 0;

    // Only an exact match counts. A font that covers zh-tw alone gives FcLangDifferentTerritory
    // for zh-cn and scores 0 for it.
    return (int) std::count_if (languages.begin(), languages.end(),
                                [covered] (const juce::String& language)
                                { return FcLangSetHasLang (covered, fcString (language)) == FcLangEqual; });
}

/** Opens a font of fontconfig's sorted list, with the rendering settings fontconfig gives it for the request. */
juce::Typeface::Ptr openFont (FcPattern* request, FcPattern* font, const juce::String& style)
{
    // Merges the request into a new pattern and applies fontconfig's per-font rules, which is
    // where FC_EMBOLDEN can appear. The strings read below belong to this pattern, so they are
    // copied into juce::Strings before it is destroyed.
    const PatternPtr prepared (FcFontRenderPrepare (nullptr, request, font), FcPatternDestroy);
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    FcBool embolden = FcFalse;

    if (prepared == nullptr || FcPatternGetString (prepared.get(), FC_FILE, 0, &file) != FcResultMatch
        || FcPatternGetString (prepared.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return nullptr;

    // Both results may be ignored: a pattern without these values leaves face 0 and no
    // emboldening.
    FcPatternGetInteger (prepared.get(), FC_INDEX, 0, &index);
    FcPatternGetBool (prepared.get(), FC_EMBOLDEN, 0, &embolden);

    return openFontFileTypeface (juce::String::fromUTF8 (reinterpret_cast<const char*> (file)), index,
                                 embolden != FcFalse, juce::String::fromUTF8 (reinterpret_cast<const char*> (family)),
                                 style);
}

/**
    The typeface of a family in a style: of the outline fonts fontconfig offers, the first that
    covers the most of the languages and that FreeType opens. The first language is the hint that
    ranks the fonts of its script before other families. Null when there is none.
*/
juce::Typeface::Ptr findTypeface (const juce::String& family, const juce::StringArray& languages, bool bold,
                                  bool italic)
{
    const PatternPtr request (FcPatternCreate(), FcPatternDestroy);

    if (request == nullptr)
        return nullptr;

    FcPatternAddString (request.get(), FC_FAMILY, fcString (family));

    // Only the first language steers fontconfig's order; the others count solely through the score
    // below.
    if (! languages.isEmpty())
        FcPatternAddString (request.get(), FC_LANG, fcString (languages[0]));

    FcPatternAddInteger (request.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger (request.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must precede the sort: the first applies the configured aliases and
    // rules, the second fills in what is still unset.
    FcConfigSubstitute (nullptr, request.get(), FcMatchPattern);
    FcDefaultSubstitute (request.get());

    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off. Trimming drops fonts that add no characters to those before
    // them, which could lose a single font covering every language that earlier ones cover only
    // between them.
    const FontSetPtr sorted (FcFontSort (nullptr, request.get(), FcFalse, nullptr, &result), FcFontSetDestroy);

    if (sorted == nullptr)
        return nullptr;

    // The pointers are borrowed from the sorted set, which has to outlive this list.
    std::vector<std::pair<int, FcPattern*>> candidates;

    for (int i = 0; i < sorted->nfont; ++i)
    {
        FcBool outline = FcFalse;

        if (FcPatternGetBool (sorted->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && outline != FcFalse)
            candidates.emplace_back (countCoveredLanguages (sorted->fonts[i], languages), sorted->fonts[i]);
    }

    // Stability keeps fontconfig's preference among equal scores: 1, 2, 2 becomes second, third,
    // first. With no languages all score 0 and its order stands.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const auto& a, const auto& b) { return a.first > b.first; });

    for (const auto& candidate : candidates)
        if (auto typeface = openFont (request.get(), candidate.second, styleName (bold, italic)))
            return typeface;

    return nullptr;
}

/** The default look and feel while installed: JUCE's own, with typefaces that fontconfig chooses. */
class FontLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    // Repeated names gather their languages in order, without duplicates: "en", "zh-Hans", "en"
    // for one name gives { "en", "zh-cn" }. The first becomes the hint for fontconfig, so the
    // order of the pairs matters.
    explicit FontLookAndFeel (const std::vector<std::pair<juce::String, juce::String>>& fontLanguages)
    {
        for (const auto& [name, code] : fontLanguages)
            m_languages[name].addIfNotAlreadyThere (toFontconfigLanguage (code));
    }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        const auto name = font.getTypefaceName();
        // The height is not in the key, as one typeface serves all sizes. The first request
        // inserts a null entry, filled through this reference; JUCE's own choice is stored too, so
        // a failed search is not repeated once that gives a typeface.
        auto& typeface = m_typefaces[std::make_tuple (name, font.isBold(), font.isItalic())];

        if (typeface == nullptr)
            typeface = findTypeface (toFontconfigFamily (name), languagesOf (name), font.isBold(), font.isItalic());

        // Without any font that fontconfig and FreeType agree on, JUCE's own choice still draws.
        if (typeface == nullptr)
            typeface = juce::LookAndFeel_V4::getTypefaceForFont (font);

        return typeface;
    }

private:
    // Default names are tested first, so table entries for them have no effect. An unknown name
    // gets an empty list, hence no language hint.
    juce::StringArray languagesOf (const juce::String& name) const
    {
        if (isDefaultTypefaceName (name))
            return { "en" };

        const auto found = m_languages.find (name);
        return found != m_languages.end() ? found->second : juce::StringArray();
    }

    std::map<juce::String, juce::StringArray> m_languages;
    std::map<std::tuple<juce::String, bool, bool>, juce::Typeface::Ptr> m_typefaces;
};

std::unique_ptr<FontLookAndFeel> installedLookAndFeel;
// Weak, because its owner may delete it while ours is installed; it then reads as null.
juce::WeakReference<juce::LookAndFeel> previousLookAndFeel;
#if JUCE_MAJOR_VERSION >= 8
juce::String fallbackFamily;
#endif
} // namespace

namespace SystemFonts
{
void install (const std::vector<std::pair<juce::String, juce::String>>& fontLanguages)
{
    // Must come first: otherwise a second install would record our own look and feel as the
    // previous one, just before replacing and destroying it.
    uninstall();

    previousLookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel();
    installedLookAndFeel = std::make_unique<FontLookAndFeel> (fontLanguages);
    juce::LookAndFeel::setDefaultLookAndFeel (installedLookAndFeel.get());

    // JUCE keeps the typefaces and glyph images it made so far by font name: they would win.
    juce::Typeface::clearTypefaceCache();
}

void setFallbackFamily (const juce::String& family)
{
#if JUCE_MAJOR_VERSION >= 8
    fallbackFamily = family;
#else
    juce::Font::setFallbackFontName (family);
#endif
}

juce::String getFallbackFamily()
{
#if JUCE_MAJOR_VERSION >= 8
    return fallbackFamily;
#else
    return juce::Font::getFallbackFontName();
#endif
}

juce::Font makeFont (const juce::String& family, float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    const auto name = family.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : family;
    return withFallback (juce::FontOptions (name, height, styleFlags));
#else
    return family.isEmpty() ? juce::Font (height, styleFlags) : juce::Font (family, height, styleFlags);
#endif
}

juce::Font withFallback (juce::Font font)
{
#if JUCE_MAJOR_VERSION >= 8
    // Changes only this by-value copy. With no fallback family set, whatever list the font already
    // carries stays.
    if (fallbackFamily.isNotEmpty())
        font.setPreferredFallbackFamilies ({ fallbackFamily });
#endif
    return font;
}

void uninstall()
{
    // install relies on this return the first time, when there is nothing to put back.
    if (installedLookAndFeel == nullptr)
        return;

    // The default is switched before our object is destroyed, so JUCE is not left pointing at it.
    // A null previous one makes JUCE return to its built-in default.
    juce::LookAndFeel::setDefaultLookAndFeel (previousLookAndFeel.get());
    juce::Typeface::clearTypefaceCache();
    installedLookAndFeel.reset();
    previousLookAndFeel = nullptr;
}
} // namespace SystemFonts

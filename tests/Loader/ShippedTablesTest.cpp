// SPDX-License-Identifier: GPL-3.0-or-later
#include "Binary/Binary.h"
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the text tables built into the program for their number of items, their product names,
// their printf conversions and a few exact texts. loadSection fills an array with this marker,
// lets TxtLoader::Load parse one section into it, and counts what no longer holds the marker, so
// both missing and surplus items change the size. table does this for the strings of one language.
// No loader instance is needed, so the user's language has no influence.
const char* const unset = "(unset)";

// Loads a section with room and a limit beyond what it should hold, and returns the items found.
std::vector<std::string> loadSection (const char** pointer, const int* length, FlgTable section)
{
    constexpr int room = 40;
    juce::String output[room];

    // The marker cannot be the empty string, since an empty text is a valid item: every language
    // table begins with one.
    for (auto& element : output)
        element = unset;

    TxtLoader::Load (pointer, length, section, output, room);

    // Slots still holding the marker are skipped, so a position in this list equals the text's id
    // as long as Load fills the array from the start without gaps.
    std::vector<std::string> items;

    for (const auto& element : output)
        if (element != unset)
            items.push_back (element.toStdString());

    return items;
}

// The locale must be below LANGUAGE_COUNT, as it indexes ptextList directly. The table is parsed
// anew on each call.
std::vector<std::string> table (unsigned int locale)
{
    return loadSection (ptextList[locale].pointer, ptextList[locale].length, FLG_STR);
}

// The conversions of a printf format, in order: "s" for "%s", "dd" for "%d.%02d"; "%%" is none.
std::string placeholders (const std::string& format)
{
    std::string kinds;

    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
            continue;

        // j moves past flags, then width and precision, then length modifiers, and stops at the
        // conversion letter. For the "%02d" of "%d.%02d" it skips the flag 0 and the width 2 and
        // stops at d.
        size_t j = i + 1;

        while (j < format.size() && std::string ("-+ #0").find (format[j]) != std::string::npos)
            ++j;
        while (j < format.size() && (isdigit ((unsigned char) format[j]) || format[j] == '.'))
            ++j;
        while (j < format.size() && std::string ("hlLqjzt").find (format[j]) != std::string::npos)
            ++j;

        // A format that ends inside a conversion yields '?', so a cut-off text differs from a
        // complete one.
        const char conversion = j < format.size() ? format[j] : '?';

        if (conversion != '%')
            kinds += conversion;

        // Resuming after the conversion keeps the second sign of "%%" from being taken as the
        // start of another one.
        i = j;
    }

    return kinds;
}

// Labels for failure messages, in the order of the locale indexes.
const char* const languageNames[LANGUAGE_COUNT] = { "english",
                                                    "french",
                                                    "german",
                                                    "spanish",
                                                    "italian",
                                                    "dutch",
                                                    "russian",
                                                    "portuguese",
                                                    "simplified_chinese",
                                                    "traditional_chinese",
                                                    "korean",
                                                    "japanese" };
} // namespace

TEST (ShippedTables, EveryLanguageTableHoldsExactly22Items)
{
    for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
        EXPECT_EQ (table (locale).size(), TEXT_COUNT) << languageNames[locale];
}

TEST (ShippedTables, EverySectionOfTheLanguageResourceHoldsExactly12Items)
{
    // The language resource holds one font and one display name per language. Asking it for
    // strings must find nothing, which shows that sections are not mixed up.
    EXPECT_EQ (loadSection (&language_txt_pointer, &language_txt_length, FLG_FONT_MAC).size(), LANGUAGE_COUNT);
    EXPECT_EQ (loadSection (&language_txt_pointer, &language_txt_length, FLG_LANG).size(), LANGUAGE_COUNT);
    EXPECT_TRUE (loadSection (&language_txt_pointer, &language_txt_length, FLG_STR).empty());
}

TEST (ShippedTables, ProductNamesAreTheSameInEveryLanguage)
{
    const std::vector<std::string> names = { "", "QRX", "QRX-A7", "QRX-R5", "QRX-NOVA" };

    for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
    {
        const auto texts = table (locale);
        // Stops before begin() + 5 could run past the end of a short table.
        ASSERT_EQ (texts.size(), TEXT_COUNT);
        EXPECT_EQ (std::vector<std::string> (texts.begin(), texts.begin() + 5), names) << languageNames[locale];
    }
}

TEST (ShippedTables, EveryTranslationTakesTheSameArgumentsAsEnglish)
{
    const auto english = table (0);
    ASSERT_EQ (english.size(), TEXT_COUNT);

    // Pins the English formats first. The loop below takes English as its measure, so a conversion
    // lost from every table at once would otherwise go unnoticed.
    EXPECT_EQ (placeholders (english[IDS_NOT_CONNECTED]), "s");
    EXPECT_EQ (placeholders (english[IDS_UPDATE_INTRO]), "s");
    EXPECT_EQ (placeholders (english[IDS_CURRENT_VERSION]), "dd");
    EXPECT_EQ (placeholders (english[IDS_UPDATE_VERSION]), "dd");
    EXPECT_EQ (placeholders (english[IDS_UPDATING]), "s");
    EXPECT_EQ (placeholders (english[IDS_COMPLETE]), "s");

    for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
    {
        const auto texts = table (locale);
        ASSERT_EQ (texts.size(), TEXT_COUNT);

        // A printf format that asks for more arguments than it is given, or for other types, has
        // undefined behaviour, so the order of conversions has to match as well as their number.
        for (unsigned int id = 0; id < TEXT_COUNT; ++id)
        {
            // The Portuguese and Korean texts of completion leave the model name out.
            const bool leavesNameOut = id == IDS_COMPLETE && (locale == 7 || locale == 10);
            // The two exceptions must have no conversion at all. Surplus printf arguments are
            // ignored, so leaving the name out does no harm.
            const auto expected = leavesNameOut ? std::string() : placeholders (english[id]);

            EXPECT_EQ (placeholders (texts[id]), expected)
                << languageNames[locale] << " id " << id << ": " << texts[id];
        }
    }
}

TEST (ShippedTables, TextsAreKeptAsWritten)
{
    // The model name stands apart from the words around it.
    EXPECT_EQ (table (7)[IDS_UPDATING], "Atualizando o firmware do seu %s.");
    EXPECT_EQ (table (5)[IDS_UPDATING], "De firmware van uw %s wordt bijgewerkt.");
    EXPECT_EQ (table (7)[IDS_COMPLETE], "A versão foi actualizada.");
    EXPECT_EQ (table (4)[IDS_CURRENT_VERSION], "Versione attualmente installata: %d.%02d");

    const auto russianWait = table (6)[IDS_PLEASE_WAIT];
    // Keeps size() - 2 from wrapping around on a shorter text.
    ASSERT_GE (russianWait.size(), 2u);
    // The space after the full stop belongs to the text, so the loader must not trim it.
    EXPECT_EQ (russianWait.substr (russianWait.size() - 2), ". ");

    EXPECT_EQ (table (0)[IDS_PLEASE_WAIT], "Please wait for a few moments until the update process is complete.");
    EXPECT_EQ (table (11)[IDS_CURRENT_VERSION],
               "\xE7\x8F\xBE\xE5\x9C\xA8\xE3\x81\xAE\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3"
               "\xE3\x80\x80\xEF\xBC\x9A\xE3\x80\x80Ver%d.%02d");
}

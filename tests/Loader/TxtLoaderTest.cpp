// SPDX-License-Identifier: GPL-3.0-or-later
#include "Loader/TxtLoader.h"
#include "Binary/Binary.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{
// Follows a TxtLoader from construction through lookups and language changes to its release. The
// fixture sets an English locale before each test and releases the shared instance after it, so no
// test inherits a language from another. A loader constructed directly has no language yet, while
// the shared instance has already chosen one from the environment. To tell a table that was parsed
// from one left alone, a test swaps the bytes behind the German table and looks at which texts
// change.
const char* const displayNames[LANGUAGE_COUNT] = {
    "English", "Français",  "Deutsch",  "Español",  "Italiano", "Nederlands",
    "Русский", "Português", "简体中文", "繁體中文", "한국어",   "日本語",
};

const char* const fonts[LANGUAGE_COUNT] = {
    "Arial",
    "Arial",
    "Arial",
    "Arial",
    "Arial",
    "Arial",
    "Helvetica Neue",
    "Arial",
    "Heiti SC",
    "Heiti TC",
    "AppleGothic Regular",
    "Hiragino Maru Gothic Pro W4",
};

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

// Points the German table at other bytes while it lives, to see whether and what the loader reads.
struct GermanTableReplaced
{
    // The bytes are not copied and german_txt_length stays as it is, so the buffer must hold at
    // least that many bytes and outlive this object. The destructor puts the old pointer back
    // however the scope is left, which matters because the pointer is global.
    explicit GermanTableReplaced (const char* bytes)
        : saved (german_txt_pointer)
    {
        german_txt_pointer = bytes;
    }
    ~GermanTableReplaced()
    {
        german_txt_pointer = saved;
    }
    const char* saved;
};

class TxtLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These three take precedence over LANG, so a value from the calling shell would decide
        // the language instead.
        unsetenv ("LANGUAGE");
        unsetenv ("LC_ALL");
        unsetenv ("LC_MESSAGES");
        setenv ("LANG", "en_US.UTF-8", 1);
    }
    void TearDown() override
    {
        // Also runs after tests that made no shared instance, where it does nothing.
        TxtLoader::releaseInstance();
    }
};
} // namespace

TEST_F (TxtLoaderTest, ConstructionLoadsNamesAndFontsButNoLanguage)
{
    TxtLoader loader;

    // The largest unsigned value stands for no language chosen; it can never be a valid index.
    EXPECT_EQ (loader.getLocale(), 0xFFFFFFFFu);
    EXPECT_TRUE (loader.getFont().isEmpty());
    EXPECT_TRUE (loader.getString (IDS_TITLE).isEmpty());
    EXPECT_FALSE (loader.isLocale (0));

    for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
    {
        EXPECT_EQ (utf8 (loader.getLang (locale)), displayNames[locale]) << locale;
        EXPECT_EQ (utf8 (loader.getFont (locale)), fonts[locale]) << locale;
    }
}

TEST_F (TxtLoaderTest, LookupsOutOfRangeGiveTheEmptyString)
{
    TxtLoader::createInstance();
    auto& loader = *TxtLoader::getInstance();

    EXPECT_EQ (utf8 (loader.getString (IDS_FAMILY_NAME)), "QRX");
    // IDS_EMPTY is a valid id whose text is empty, so an empty result does not by itself mean a
    // bad id.
    EXPECT_TRUE (loader.getString (IDS_EMPTY).isEmpty());
    EXPECT_TRUE (loader.getString (TEXT_COUNT).isEmpty());
    EXPECT_TRUE (loader.getString (0xFFFFFFFF).isEmpty());
    EXPECT_TRUE (loader.getLang (LANGUAGE_COUNT).isEmpty());
    EXPECT_TRUE (loader.getFont (LANGUAGE_COUNT).isEmpty());
    EXPECT_FALSE (loader.isLocale (LANGUAGE_COUNT));
    EXPECT_FALSE (loader.isLocale (0xFFFFFFFF));

    // An index that names no language changes nothing.
    loader.setLocale (LANGUAGE_COUNT);
    // Index, texts and font must all still be those of English after the refused call.
    EXPECT_EQ (loader.getLocale(), 0u);
    EXPECT_EQ (utf8 (loader.getString (IDS_START)), "Start");
    EXPECT_EQ (utf8 (loader.getFont()), "Arial");
}

TEST_F (TxtLoaderTest, OneInstanceUntilReleased)
{
    TxtLoader::releaseInstance(); // harmless without an instance

    // getInstance makes the instance when there is none; the createInstance below must then keep
    // it rather than replace it.
    auto* created = TxtLoader::getInstance();
    ASSERT_NE (created, nullptr);
    TxtLoader::createInstance();
    EXPECT_EQ (TxtLoader::getInstance(), created);
    EXPECT_EQ (created->getLocale(), 0u);

    // Leaves a language other than the one expected later, so the 5 below can come from the
    // environment alone.
    created->setLocale (3);
    TxtLoader::releaseInstance();
    TxtLoader::releaseInstance();

    // A fresh instance chooses the language again.
    setenv ("LANG", "nl_NL.UTF-8", 1);
    TxtLoader::createInstance();
    EXPECT_EQ (TxtLoader::getInstance()->getLocale(), 5u);
    EXPECT_EQ (utf8 (TxtLoader::getInstance()->getString (IDS_OK)), "Akkoord");
}

TEST_F (TxtLoaderTest, SetLocaleLoadsTheTableAndReferencesFollow)
{
    auto& loader = *TxtLoader::getInstance();
    // References, not copies: setLocale has to change these same strings in place, or text held by
    // a caller would go stale.
    const juce::String& title = loader.getString (IDS_TITLE);
    const juce::String& font = loader.getFont();

    EXPECT_EQ (utf8 (title), "Updater Program");

    loader.setLocale (2);
    EXPECT_EQ (loader.getLocale(), 2u);
    EXPECT_EQ (utf8 (title), "Aktualisierungsprogramm");
    EXPECT_EQ (utf8 (font), "Arial");
    EXPECT_EQ (utf8 (loader.getFont()), "Arial");

    loader.setLocale (11);
    // English and German share Arial, so this is the step that shows the font changing with the
    // language.
    EXPECT_EQ (utf8 (loader.getFont()), "Hiragino Maru Gothic Pro W4");
    EXPECT_EQ (utf8 (loader.getString (IDS_OK)), "OK");
    EXPECT_EQ (utf8 (loader.getString (IDS_MODEL_NOVA)), "QRX-NOVA");
}

TEST_F (TxtLoaderTest, SetLocaleWithTheCurrentIndexDoesNotReparse)
{
    auto& loader = *TxtLoader::getInstance();
    // Loads the real German table before its bytes are swapped.
    loader.setLocale (2);

    // As long as the German table, so that its length still holds.
    std::string shortTable = "\xEF\xBB\xBF\r\n:STR\r\n\r\n\"\"\r\n\"A\"\r\n\"B\"\r\n:EOF\r\n";
    // Pads with line feeds after the end mark. The buffer is declared before the object that
    // points at it, so the pointer is restored before the buffer is freed.
    shortTable.resize ((size_t) german_txt_length, '\n');
    GermanTableReplaced replaced (shortTable.c_str());

    loader.setLocale (2);
    // A second parse would have put "A" here.
    EXPECT_EQ (utf8 (loader.getString (IDS_FAMILY_NAME)), "QRX");
    EXPECT_EQ (utf8 (loader.getString (IDS_TITLE)), "Aktualisierungsprogramm");

    // Another language and back: now the table is read, and a shorter one leaves the texts of the
    // language before it in place.
    loader.setLocale (1);
    loader.setLocale (2);
    // The short table has three items, "", "A" and "B", which replace the first three texts. The
    // title has a higher id, so it keeps the French text loaded just before.
    EXPECT_EQ (utf8 (loader.getString (IDS_FAMILY_NAME)), "A");
    EXPECT_EQ (utf8 (loader.getString (IDS_MODEL_A7)), "B");
    EXPECT_EQ (utf8 (loader.getString (IDS_TITLE)), "Programme de mise à jour");
}

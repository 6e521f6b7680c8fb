// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/PreferredLanguages.h"
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{
// Checks the way from the user's locale variables to an ordered list of language tags, and on to
// the language index a TxtLoader starts with. Each table row holds an Environment, which
// setEnvironment puts into the process for the code under test to read. The loader picks its
// language when the instance is created, so the variables must be set before that and the instance
// released before the next row. canonicalLanguage, which turns a locale name into a tag, is also
// tested by itself.
struct Environment
{
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
};

void setVariable (const char* name, const char* value)
{
    // Null removes the variable, while "" sets it to an empty value; the tables use both.
    if (value == nullptr)
        unsetenv (name);
    else
        setenv (name, value, 1);
}

// Writes all four variables every time, so nothing from the previous row or the calling shell
// shows through. The values stay in the process afterwards, so a test that depends on them has to
// set its own.
void setEnvironment (const Environment& environment)
{
    setVariable ("LANGUAGE", environment.language);
    setVariable ("LC_ALL", environment.lcAll);
    setVariable ("LC_MESSAGES", environment.lcMessages);
    setVariable ("LANG", environment.lang);
}

// Labels a failure with the row's variables, keeping an unset one apart from an empty one.
std::string describe (const Environment& e)
{
    auto show = [] (const char* value)
    { return value == nullptr ? std::string ("(unset)") : "\"" + std::string (value) + "\""; };
    return "LANGUAGE=" + show (e.language) + " LC_ALL=" + show (e.lcAll) + " LC_MESSAGES=" + show (e.lcMessages)
           + " LANG=" + show (e.lang);
}
} // namespace

TEST (LanguageChoice, FromTheUsersPreferences)
{
    struct Case
    {
        Environment environment;
        // Index of the language, where 0 is English. It is also the result when nothing matches,
        // so a 0 does not tell which of the two happened.
        unsigned int expected;
    };

    // Entries of LANGUAGE are tried from left to right, then the locale of messages. "zh_US"
    // matches nothing, so the Korean LANG after it gives 10. "en_GB:ja" gives 0 because English
    // matches first, not because the search failed.
    const Case cases[] = {
        { { nullptr, nullptr, nullptr, "de_DE.UTF-8" }, 2 },
        // The user's order decides, not the order of the codes.
        { { "de_DE:fr_FR", nullptr, nullptr, "fr_FR.UTF-8" }, 2 },
        { { "fr:de", nullptr, nullptr, "de_DE.UTF-8" }, 1 },
        // Capitals match.
        { { nullptr, nullptr, nullptr, "FR_FR.UTF-8" }, 1 },
        { { "IT", nullptr, nullptr, "en_US.UTF-8" }, 4 },
        // Whole subtags match: Konkani is not Korean, and the region does not matter.
        { { nullptr, nullptr, nullptr, "kok_IN" }, 0 },
        { { "kok_IN:ko", nullptr, nullptr, "en_US.UTF-8" }, 10 },
        { { nullptr, nullptr, nullptr, "ko" }, 10 },
        { { nullptr, nullptr, nullptr, "ko_KR.UTF-8" }, 10 },
        { { nullptr, nullptr, nullptr, "pt_BR" }, 7 },
        { { nullptr, nullptr, nullptr, "pt" }, 7 },
        { { nullptr, nullptr, nullptr, "ptx" }, 0 },
        { { nullptr, nullptr, nullptr, "zh_TW" }, 9 },
        { { "zh-Hantx:de", nullptr, nullptr, "en_US.UTF-8" }, 2 },
        // Chinese by script, from the region or given.
        { { nullptr, nullptr, nullptr, "zh_TW.UTF-8" }, 9 },
        { { nullptr, nullptr, nullptr, "zh_HK.UTF-8" }, 9 },
        { { nullptr, nullptr, nullptr, "zh_MO" }, 9 },
        { { nullptr, nullptr, nullptr, "zh_CN.GB18030" }, 8 },
        { { nullptr, nullptr, nullptr, "zh_SG" }, 8 },
        { { "zh-Hant", nullptr, nullptr, "en_US.UTF-8" }, 9 },
        { { "zh_Hans_CN", nullptr, nullptr, "en_US.UTF-8" }, 8 },
        // A bare "zh" matches neither Chinese: the search goes on, or ends in English.
        { { "zh:ja", nullptr, nullptr, "ja_JP.UTF-8" }, 11 },
        { { nullptr, nullptr, nullptr, "zh" }, 0 },
        { { "zh_US", nullptr, nullptr, "ko_KR.UTF-8" }, 10 },
        // C and POSIX: no preference, and LANGUAGE is ignored.
        { { "de", nullptr, nullptr, "C" }, 0 },
        { { "de", nullptr, nullptr, "POSIX" }, 0 },
        { { "de", nullptr, nullptr, "C.UTF-8" }, 0 },
        { { "de", "C", nullptr, "fr_FR.UTF-8" }, 0 },
        { { "de", nullptr, nullptr, nullptr }, 0 },
        { { nullptr, nullptr, nullptr, nullptr }, 0 },
        // The locale of messages: LC_ALL, then LC_MESSAGES, then LANG; an empty one counts as unset.
        { { nullptr, "it_IT.UTF-8", "nl_NL.UTF-8", "de_DE.UTF-8" }, 4 },
        { { nullptr, "", "nl_NL.UTF-8", "de_DE.UTF-8" }, 5 },
        { { "", nullptr, nullptr, "ru_RU.KOI8-R" }, 6 },
        { { nullptr, nullptr, nullptr, "es_ES@euro" }, 3 },
        // Empty and unknown entries are passed over; no match at all gives English.
        { { "::sv:pt_BR:", nullptr, nullptr, "sv_SE.UTF-8" }, 7 },
        { { "sv:nb", nullptr, nullptr, "fi_FI.UTF-8" }, 0 },
        { { "ko_KR:en_US", nullptr, nullptr, "en_US.UTF-8" }, 10 },
        { { "en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8" }, 0 },
        { { "d\xC3\xA9", nullptr, nullptr, "ja_JP.UTF-8" }, 11 },
    };

    for (const auto& c : cases)
    {
        // Must come before the instance is created, which is when the variables are read.
        setEnvironment (c.environment);

        TxtLoader::createInstance();
        auto* loader = TxtLoader::getInstance();
        ASSERT_NE (loader, nullptr);
        EXPECT_EQ (loader->getLocale(), c.expected) << describe (c.environment);

        // Every language is offered whatever was chosen.
        for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
            EXPECT_TRUE (loader->isLocale (locale)) << locale;

        // An instance left alive would be kept by the next createInstance, together with the
        // language of this row.
        TxtLoader::releaseInstance();
    }
}

TEST (LanguageChoice, PreferredLanguagesInGettextOrder)
{
    struct Case
    {
        Environment environment;
        juce::StringArray expected;
    };

    // The entries of LANGUAGE come first and the locale of messages is added after them. In the
    // first row LC_ALL supplies "it-IT", so LC_MESSAGES and LANG do not appear. In the third the
    // empty entry between the colons is dropped. When the locale of messages is "C" or empty the
    // list is empty, although LANGUAGE names German.
    const Case cases[] = {
        { { "fr_CA:de", "it_IT.UTF-8", "es_ES", "nl_NL" }, { "fr-CA", "de", "it-IT" } },
        { { nullptr, nullptr, "es_ES.UTF-8@euro", "nl_NL" }, { "es-ES" } },
        { { "pt_BR::zh_TW", nullptr, nullptr, "zh_CN.UTF-8" }, { "pt-BR", "zh-Hant-TW", "zh-Hans-CN" } },
        { { "de", nullptr, nullptr, "C" }, {} },
        { { "de", nullptr, nullptr, "" }, {} },
    };

    for (const auto& c : cases)
    {
        const auto& e = c.environment;
        // The form with arguments runs while the environment still holds older values, so a hidden
        // dependence on it would show. The form without arguments must then give the same list
        // from the real variables.
        EXPECT_EQ (getPreferredLanguages (e.language, e.lcAll, e.lcMessages, e.lang), c.expected) << describe (e);

        setEnvironment (e);
        EXPECT_EQ (getPreferredLanguages(), c.expected) << describe (e);
    }
}

TEST (LanguageChoice, CanonicalIdentifiers)
{
    struct Case
    {
        const char* localeName;
        const char* identifier;
    };

    // The charset and modifier are cut off and underscores become hyphens. Chinese without a
    // script gets one from its region, Hans for CN and SG, Hant for TW, HK and MO; for US none is
    // added, and a script already given is not doubled. Letter case is kept, so "zh_hk" becomes
    // "zh-Hant-hk". A space or a byte beyond ASCII makes the whole result empty.
    const Case cases[] = {
        { "de_DE.UTF-8", "de-DE" },
        { "de_DE.UTF-8@euro", "de-DE" },
        { "de_DE@euro", "de-DE" },
        { "sr_RS@latin", "sr-RS" },
        { "pt_BR", "pt-BR" },
        { "ja", "ja" },
        { "zh", "zh" },
        { "zh_CN.GB2312", "zh-Hans-CN" },
        { "zh_SG", "zh-Hans-SG" },
        { "zh_TW.Big5", "zh-Hant-TW" },
        { "zh_hk", "zh-Hant-hk" },
        { "ZH_MO", "ZH-Hant-MO" },
        { "zh_US", "zh-US" },
        { "zh_Hant_TW", "zh-Hant-TW" },
        { "zh-Hans", "zh-Hans" },
        { "C", "C" },
        { "", "" },
        { "d\xC3\xA9", "" },
        { "de DE", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (canonicalLanguage (c.localeName).toStdString(), c.identifier) << c.localeName;

    // Null, the value of an unset variable, counts as no language.
    EXPECT_TRUE (canonicalLanguage (nullptr).isEmpty());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreferredLanguages.h"

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{
// Works out the user's languages from locale settings, in order of preference. The settings pass
// through one path: the first locale variable that is set decides whether messages are localised
// at all, then canonicalLanguage turns each LANGUAGE entry and that locale into an identifier, and
// empty results are dropped. Nothing is kept between calls.
bool isSet (const char* value)
{
    return value != nullptr && value[0] != 0;
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which canonicalLanguage relies on when it reads
// subtags[0].
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;

    for (;;)
    {
        const auto end = text.find (separator, start);
        // For the last part end is npos, and substr cuts the oversized count to what remains.
        parts.push_back (text.substr (start, end - start));

        if (end == std::string::npos)
            return parts;

        start = end + 1;
    }
}

bool equalsIgnoreCase (const std::string& text, const char* other)
{
    return juce::String (text).equalsIgnoreCase (other);
}

// The script that a Chinese locale's region implies; empty where the region says nothing.
const char* chineseScriptFor (const std::string& region)
{
    for (const char* hans : { "CN", "SG" })
        if (equalsIgnoreCase (region, hans))
            return "Hans";

    for (const char* hant : { "TW", "HK", "MO" })
        if (equalsIgnoreCase (region, hant))
            return "Hant";

    return "";
}
} // namespace

juce::String canonicalLanguage (const char* localeName)
{
    if (localeName == nullptr)
        return {};

    std::string name;

    for (const char* c = localeName; *c != 0; ++c)
    {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second. Bytes after a '.' or '@' are not looked at.
        if (*c <= ' ' || *c > '~')
            return {};

        // The encoding (".UTF-8") and the modifier ("@euro") say nothing about the language.
        if (*c == '.' || *c == '@')
            break;

        name += (*c == '_') ? '-' : *c;
    }

    auto subtags = split (name, '-');

    // A four-letter second subtag is a script already.
    if (subtags.size() >= 2 && equalsIgnoreCase (subtags[0], "zh") && subtags[1].size() != 4)
    {
        const std::string script = chineseScriptFor (subtags[1]);

        // The script goes between language and region: "zh", "TW" becomes "zh", "Hant", "TW". An
        // unlisted region leaves the subtags as they were.
        if (! script.empty())
            subtags.insert (subtags.begin() + 1, script);
    }

    std::string identifier;

    for (const auto& subtag : subtags)
        identifier += (identifier.empty() ? "" : "-") + subtag;

    return juce::String (identifier);
}

juce::StringArray getPreferredLanguages (const char* language, const char* lcAll, const char* lcMessages,
                                         const char* lang)
{
    const char* locale = isSet (lcAll) ? lcAll : isSet (lcMessages) ? lcMessages : isSet (lang) ? lang : "C";
    // The encoding is cut off here, so "C.UTF-8" also counts as "C" below.
    const auto localeLanguage = canonicalLanguage (locale);

    // Messages in the C or POSIX locale are not localised at all, and gettext then ignores LANGUAGE.
    if (localeLanguage.equalsIgnoreCase ("C") || localeLanguage.equalsIgnoreCase ("POSIX"))
        return {};

    juce::StringArray result;

    if (isSet (language))
    {
        for (const auto& entry : split (language, ':'))
        {
            const auto identifier = canonicalLanguage (entry.c_str());

            if (identifier.isNotEmpty())
                result.add (identifier);
        }
    }

    // Added last, as the fallback after LANGUAGE. Duplicates stay in the list.
    if (localeLanguage.isNotEmpty())
        result.add (localeLanguage);

    return result;
}

juce::StringArray getPreferredLanguages()
{
    return getPreferredLanguages (getenv ("LANGUAGE"), getenv ("LC_ALL"), getenv ("LC_MESSAGES"), getenv ("LANG"));
}

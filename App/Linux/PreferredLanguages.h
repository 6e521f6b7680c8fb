// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The user's preferred interface languages, most preferred first, as gettext orders them: the
    entries of LANGUAGE, then the locale of messages (the first set of LC_ALL, LC_MESSAGES, LANG).
    In the C or POSIX locale, or with none set, there are none. Each is made canonical by
    canonicalLanguage, and entries that give nothing are left out. Reads the environment when called.
*/
juce::StringArray getPreferredLanguages();

/** The same, from the given values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG (nullptr when unset). */
juce::StringArray getPreferredLanguages (const char* language, const char* lcAll, const char* lcMessages,
                                         const char* lang);

/**
    A POSIX locale name as a language identifier that begins with its language subtag:
    "de_DE.UTF-8@euro" gives "de-DE". Chinese gets the script subtag of its region ("zh_TW" gives
    "zh-Hant-TW", "zh_CN" gives "zh-Hans-CN"); a bare "zh" stays without a script. A name with
    bytes other than printable ASCII gives the empty string.
*/
juce::String canonicalLanguage (const char* localeName);

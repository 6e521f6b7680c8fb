// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

/**
    The fixed tables of the interface languages, in the order of the language indexes: English,
    French, German, Spanish, Italian, Dutch, Russian, Portuguese, Simplified Chinese, Traditional
    Chinese, Korean, Japanese. The language list's item id of a language is its index plus 1.
*/

/** How many interface languages there are. */
constexpr unsigned int LANGUAGE_COUNT = 12;

/** A language's code, matched as a prefix of the user's preferred language identifiers. */
struct LangList
{
    juce::String code;
};

/** An embedded resource, by the addresses of its exported pointer and length. */
struct ResourceEntry
{
    const char** pointer;
    const int* length;
};

/** The codes of the twelve languages, by language index. */
extern const LangList* const plangList;

/** The language table of each of the twelve languages, by language index. */
extern const ResourceEntry* const ptextList;

/** The embedded images, by image index (IMG_WARNING). */
extern const ResourceEntry* const pimageList;

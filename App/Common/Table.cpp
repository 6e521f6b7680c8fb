// SPDX-License-Identifier: GPL-3.0-or-later
#include "Table.h"

#include "Binary/Binary.h"

// The two Chinese codes carry the script, so that a Chinese identifier without one matches neither.
static const LangList langList[LANGUAGE_COUNT] = {
    { "en" }, { "fr" }, { "de" },      { "es" },      { "it" }, { "nl" },
    { "ru" }, { "pt" }, { "zh-Hans" }, { "zh-Hant" }, { "ko" }, { "ja" },
};

// Entries follow langList index by index: index 8 is "zh-Hans" there and the Simplified Chinese
// text here. Each holds the addresses of the exported pointer and length, so a reader dereferences
// both when it needs the resource.
static const ResourceEntry textList[LANGUAGE_COUNT] = {
    { &english_txt_pointer, &english_txt_length },
    { &french_txt_pointer, &french_txt_length },
    { &german_txt_pointer, &german_txt_length },
    { &spanish_txt_pointer, &spanish_txt_length },
    { &italian_txt_pointer, &italian_txt_length },
    { &dutch_txt_pointer, &dutch_txt_length },
    { &russian_txt_pointer, &russian_txt_length },
    { &portuguese_txt_pointer, &portuguese_txt_length },
    { &simplified_chinese_txt_pointer, &simplified_chinese_txt_length },
    { &traditional_chinese_txt_pointer, &traditional_chinese_txt_length },
    { &korean_txt_pointer, &korean_txt_length },
    { &japanese_txt_pointer, &japanese_txt_length },
};

static const ResourceEntry imageList[1] = {
    { &warning_png_pointer, &warning_png_length },
};

// A const at namespace scope is local to its file unless declared extern first, so these
// definitions rely on the declarations in Table.h to be visible elsewhere.
const LangList* const plangList = langList;
const ResourceEntry* const ptextList = textList;
const ResourceEntry* const pimageList = imageList;

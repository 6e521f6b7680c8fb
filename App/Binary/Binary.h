// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
    The resources compiled into the program. Each NAME_pointer points at the resource's bytes,
    which are followed by one zero byte that NAME_length does not count.

    The texts are UTF-8 files under texts/, in the format that TxtLoader reads. Images are stored
    the same way but without the zero byte.
*/

// The twelve language tables, in the order of the language indexes.
extern const char* english_txt_pointer;
extern const int english_txt_length;
extern const char* french_txt_pointer;
extern const int french_txt_length;
extern const char* german_txt_pointer;
extern const int german_txt_length;
extern const char* spanish_txt_pointer;
extern const int spanish_txt_length;
extern const char* italian_txt_pointer;
extern const int italian_txt_length;
extern const char* dutch_txt_pointer;
extern const int dutch_txt_length;
extern const char* russian_txt_pointer;
extern const int russian_txt_length;
extern const char* portuguese_txt_pointer;
extern const int portuguese_txt_length;
extern const char* simplified_chinese_txt_pointer;
extern const int simplified_chinese_txt_length;
extern const char* traditional_chinese_txt_pointer;
extern const int traditional_chinese_txt_length;
extern const char* korean_txt_pointer;
extern const int korean_txt_length;
extern const char* japanese_txt_pointer;
extern const int japanese_txt_length;

// The display name and the fonts of each language.
extern const char* language_txt_pointer;
extern const int language_txt_length;

// The warning icon: a PNG of 56 x 55 pixels.
extern const char* warning_png_pointer;
extern const int warning_png_length;

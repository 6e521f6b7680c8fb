// SPDX-License-Identifier: GPL-3.0-or-later
#include "Binary/Binary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Holds the addresses of a resource's pointer and length, not their values, so these are read only
// when a test runs, whatever the order in which globals are initialised.
struct Resource
{
    const char* name;
    const char* const* pointer;
    const int* length;
};

// The name is both the label in failure messages and the source file's name without ".txt".
const Resource languageTables[] = {
    { "english", &english_txt_pointer, &english_txt_length },
    { "french", &french_txt_pointer, &french_txt_length },
    { "german", &german_txt_pointer, &german_txt_length },
    { "spanish", &spanish_txt_pointer, &spanish_txt_length },
    { "italian", &italian_txt_pointer, &italian_txt_length },
    { "dutch", &dutch_txt_pointer, &dutch_txt_length },
    { "russian", &russian_txt_pointer, &russian_txt_length },
    { "portuguese", &portuguese_txt_pointer, &portuguese_txt_length },
    { "simplified_chinese", &simplified_chinese_txt_pointer, &simplified_chinese_txt_length },
    { "traditional_chinese", &traditional_chinese_txt_pointer, &traditional_chinese_txt_length },
    { "korean", &korean_txt_pointer, &korean_txt_length },
    { "japanese", &japanese_txt_pointer, &japanese_txt_length },
};

const Resource languageResource = { "language", &language_txt_pointer, &language_txt_length };

// Copies by length, so a zero byte inside the text would not cut it short, and the trailing zero
// is left out.
std::string bytesOf (const Resource& resource)
{
    return std::string (*resource.pointer, (size_t) *resource.length);
}

// The lines of a text, each of which must end with CR LF; a stray CR or LF fails the test.
std::vector<std::string> crlfLines (const std::string& text, const char* name)
{
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < text.size())
    {
        const auto end = text.find ("\r\n", start);

        if (end == std::string::npos)
        {
            ADD_FAILURE() << name << ": the last line has no CR LF";
            break;
        }

        const auto line = text.substr (start, end - start);
        // The search stops at a CR LF pair only, so "a\nb\r\n" arrives here as the single line
        // "a\nb" and fails.
        EXPECT_EQ (line.find_first_of ("\r\n"), std::string::npos) << name << " line " << lines.size() + 1;
        EXPECT_LT (line.size(), 2048u) << name << " line " << lines.size() + 1;
        lines.push_back (line);
        // A text that ends with CR LF leaves start at its size, so no empty extra line is added.
        start = end + 2;
    }

    return lines;
}

bool isItemLine (const std::string& line)
{
    // The size check keeps front() and back() off an empty line and rejects a lone quote, which
    // would be both first and last character. The empty item "" passes.
    return line.size() >= 2 && line.front() == '"' && line.back() == '"';
}

// The UTF-8 byte order mark. The layout tests expect it alone on the first line, so that the first
// marker has nothing in front of it.
const std::string bom = "\xEF\xBB\xBF";
} // namespace

TEST (EmbeddedTexts, EqualTheirSourceFilesWithATrailingZero)
{
    std::vector<Resource> all (std::begin (languageTables), std::end (languageTables));
    all.push_back (languageResource);

    for (const auto& resource : all)
    {
        std::ifstream file (std::string (QRX_TEXTS_DIR "/") + resource.name + ".txt", std::ios::binary);
        ASSERT_TRUE (file.good()) << resource.name;
        std::stringstream contents;
        contents << file.rdbuf();

        EXPECT_EQ (bytesOf (resource), contents.str()) << resource.name;
        // This reads one byte past the counted length, so the embedded array must be one byte
        // longer than its length says.
        EXPECT_EQ ((*resource.pointer)[*resource.length], 0) << resource.name;
    }
}

TEST (EmbeddedTexts, LanguageTablesHaveTheirLineLayout)
{
    for (const auto& table : languageTables)
    {
        const auto lines = crlfLines (bytesOf (table), table.name);
        // An assertion rather than an expectation, because the fixed indices below go up to 27 and
        // must exist.
        ASSERT_EQ (lines.size(), 28u) << table.name;

        EXPECT_EQ (lines[0], bom) << table.name;
        EXPECT_EQ (lines[1], ":STR") << table.name;
        EXPECT_EQ (lines[2], "") << table.name;
        EXPECT_EQ (lines[3], "\"\"") << table.name;
        EXPECT_EQ (lines[4], "") << table.name;

        // Indices 5 to 25 are 21 items; with the empty one at index 3 a table holds 22. The
        // messages add 1 to give line numbers as an editor shows them.
        for (size_t i = 5; i < 26; ++i)
            EXPECT_TRUE (isItemLine (lines[i])) << table.name << " line " << i + 1 << ": " << lines[i];

        EXPECT_EQ (lines[26], "") << table.name;
        EXPECT_EQ (lines[27], ":EOF") << table.name;
    }
}

TEST (EmbeddedTexts, LanguageResourceHasItsLineLayout)
{
    const auto lines = crlfLines (bytesOf (languageResource), "language");
    // The byte order mark, three sections of 15 lines (marker, empty line, twelve items, empty
    // line) and ":EOF": 1 + 45 + 1 = 47.
    ASSERT_EQ (lines.size(), 47u);

    EXPECT_EQ (lines[0], bom);

    // Three sections of twelve items, each after its marker and an empty line, and followed by one.
    const std::pair<size_t, const char*> sections[] = { { 1, ":FONT_WIN" }, { 16, ":FONT_MAC" }, { 31, ":LANG" } };

    for (const auto& [marker, name] : sections)
    {
        EXPECT_EQ (lines[marker], name);
        EXPECT_EQ (lines[marker + 1], "") << name;

        for (size_t i = marker + 2; i < marker + 14; ++i)
            EXPECT_TRUE (isItemLine (lines[i])) << name << " line " << i + 1 << ": " << lines[i];

        EXPECT_EQ (lines[marker + 14], "") << name;
    }

    EXPECT_EQ (lines[46], ":EOF");
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
// Checks the text resource parser by handing it small hand-written resources and comparing the
// strings it assigns. load makes one call on an output array filled with a marker value, and items
// cuts the result down to the assigned run, which the table tests compare. The tests of the length
// and of null arguments call TxtLoader::Load directly, because load always passes a full, valid
// buffer. Escapes are tested on TxtLoader::Read alone, one line at a time. The last test uses
// pseudo-random bytes and checks only bounds, not items.
const std::string unset = "(unset)";
// The UTF-8 byte order mark. The resources below mostly put a line end right after it, because a
// marker on the same line no longer starts that line and is not recognised.
const std::string bom = "\xEF\xBB\xBF";

// Runs the parser over a copy of the resource in a buffer of exactly its length, without the
// trailing zero byte, so that AddressSanitizer catches any read past the length. Returns every
// output element, unassigned ones as "(unset)".
std::vector<std::string> load (const std::string& resource, FlgTable section, int limit = 24, int outputs = 24)
{
    // For an empty resource this is a zero-length array with a non-null pointer, so that case
    // tests a length of 0 and not a missing resource.
    std::unique_ptr<char[]> bytes (new char[resource.size()]);
    std::copy (resource.begin(), resource.end(), bytes.get());
    const char* pointer = bytes.get();
    const int length = (int) resource.size();

    // An empty string could not mark an untouched element, since the empty item is a valid result.
    // The array must hold at least limit elements, so callers keep outputs at or above limit.
    std::vector<juce::String> output ((size_t) outputs, juce::String (unset));
    TxtLoader::Load (&pointer, &length, section, output.data(), limit);

    std::vector<std::string> result;
    for (const auto& item : output)
        result.push_back (item.toStdString());
    return result;
}

// The items assigned, that is the outputs up to the first one left unset; fails when an
// unset element is followed by an assigned one.
std::vector<std::string> items (const std::string& resource, FlgTable section, int limit = 24)
{
    // The array keeps its default of 24 elements here, so limit must not be larger than that.
    auto all = load (resource, section, limit);
    std::vector<std::string> assigned;
    size_t i = 0;

    // An empty item counts as assigned: "", "QRX", "(unset)" gives two items.
    for (; i < all.size() && all[i] != unset; ++i)
        assigned.push_back (all[i]);

    // Goes on from where the first loop stopped. EXPECT is needed because the ASSERT macros return
    // without a value, which this function cannot do.
    for (; i < all.size(); ++i)
        EXPECT_EQ (all[i], unset) << "element " << i << " assigned after a gap";

    return assigned;
}

using Items = std::vector<std::string>;

// Has no :STR section, and puts FONT_WIN before FONT_MAC, so asking for the second font section
// shows that the first one is passed over.
const std::string languageResource = bom
                                     + "\r\n:FONT_WIN\r\n\r\n\"Arial\"\r\n\"SimHei\"\r\n\r\n"
                                       ":FONT_MAC\r\n\r\n\"Helvetica Neue\"\r\n\"Heiti SC\"\r\n\r\n"
                                       ":LANG\r\n\r\n\"English\"\r\n\"Français\"\r\n\r\n:EOF\r\n";

// Replaces each CR LF pair and copies every other byte, so "a\r\nb" with "\r" becomes "a\rb".
std::string withLineEnds (const std::string& crlfText, const std::string& lineEnd)
{
    std::string result;

    for (size_t i = 0; i < crlfText.size(); ++i)
    {
        // At the last byte compare sees only one character, which never equals the pair, so no
        // bounds check is needed.
        if (crlfText.compare (i, 2, "\r\n") == 0)
        {
            result += lineEnd;
            // Steps onto the LF; the loop's own increment then steps past it.
            ++i;
        }
        else
        {
            result += crlfText[i];
        }
    }

    return result;
}
} // namespace

TEST (TxtParser, Sections)
{
    struct Case
    {
        const char* name;
        std::string resource;
        FlgTable section;
        Items expected;
    };

    // Longer than what is kept of one line. The row that uses it expects 2046 characters, which
    // with the opening quote makes 2047 bytes of the line.
    const std::string longItem (3000, 'x');

    // An item runs from the first quote of its line to the next one, so x"de"f"g" gives only de.
    // The row with a zero byte needs the s suffix: a plain literal would be converted to
    // std::string only up to that byte, and the rest of the resource would be missing.
    const Case cases[] = {
        { "empty first item and empty lines take no number",
          bom + "\r\n:STR\r\n\r\n\"\"\r\n\r\n\"QRX\"\r\n\"QRX-A7\"\r\n\r\n:EOF\r\n",
          FLG_STR,
          { "", "QRX", "QRX-A7" } },
        { "language resource has no text section", languageResource, FLG_STR, {} },
        { "fonts skip the section of another platform",
          languageResource,
          FLG_FONT_MAC,
          { "Helvetica Neue", "Heiti SC" } },
        { "display names", languageResource, FLG_LANG, { "English", "Français" } },
        { "a marker naming a section and EOF ends the resource",
          ":STR\r\n\"a\"\r\n:STR EOF\r\n\"b\"\r\n",
          FLG_STR,
          { "a" } },
        { "nothing after EOF is read", ":STR\r\n\"a\"\r\n:EOF\r\n\"b\"\r\n", FLG_STR, { "a" } },
        { "bytes around the quotes are ignored",
          ":STR\r\n   \"abc\" trailing\r\nx\"de\"f\"g\"\r\n",
          FLG_STR,
          { "abc", "de" } },
        { "only a # in the first byte makes a comment",
          ":STR\r\n#\"comment\"\r\n\"a#b\"\r\n #\"c\"\r\n",
          FLG_STR,
          { "a#b", "c" } },
        { "no byte order mark", ":STR\r\n\"a\"\r\n:EOF\r\n", FLG_STR, { "a" } },
        { "a marker on the byte order mark's line is lost", bom + ":STR\r\n\"a\"\r\n:EOF\r\n", FLG_STR, {} },
        { "no EOF marker and no last line end", ":STR\r\n\"a\"\r\n\"b\"", FLG_STR, { "a", "b" } },
        { "a reopened section numbers on",
          ":STR\r\n\"a\"\r\n:FONT_WIN\r\n\"x\"\r\n:STR\r\n\"b\"\r\n",
          FLG_STR,
          { "a", "b" } },
        { "items before the first marker belong to no section", "\"x\"\r\n:STR\r\n\"a\"\r\n", FLG_STR, { "a" } },
        { "marker words anywhere in the line", ":xxLANGUAGES\r\n\"a\"\r\n:MY_STRINGS\r\n\"b\"\r\n", FLG_LANG, { "a" } },
        { "FONT_MAC is tested before LANG", ":FONT_MAC_LANG\r\n\"a\"\r\n", FLG_FONT_MAC, { "a" } },
        { "a missing closing quote runs to the line end", ":STR\r\n\"abc\r\n\"d\"\r\n", FLG_STR, { "abc", "d" } },
        { "an item line without a quote is the empty item", ":STR\r\nabc\r\n\"b\"\r\n", FLG_STR, { "", "b" } },
        { "a zero byte ends the item, not the resource", ":STR\r\n\"ab\0cd\"\r\n\"e\"\r\n"s, FLG_STR, { "ab", "e" } },
        { "a long line is cut, and the next line still read",
          ":STR\r\n\"" + longItem + "\"\r\n\"next\"\r\n",
          FLG_STR,
          { std::string (2046, 'x'), "next" } },
        { "mixed line ends", ":STR\n\"a\"\r\n\"b\"\r\"c\"\n\n\"d\"", FLG_STR, { "a", "b", "c", "d" } },
        { "no section asked for takes nothing", bom + "\r\n\"a\"\r\n", FLG_NONE, {} },
        { "empty resource", "", FLG_STR, {} },
        { "only a line end", "\r\n", FLG_STR, {} },
        { "only a marker without line end", ":STR", FLG_STR, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (items (c.resource, c.section), c.expected) << c.name;
}

TEST (TxtParser, LineEndConventionsGiveTheSameItems)
{
    // Empty lines and the # line take no number, while "" is item 0, so a line end read wrongly
    // would shift or add items.
    const std::string crlf = bom + "\r\n:STR\r\n\r\n\"\"\r\n\r\n\"QRX\"\r\n# note\r\n\"a \\\"b\\\"\"\r\n\r\n:EOF\r\n";
    const Items expected = { "", "QRX", "a \"b\"" };

    EXPECT_EQ (items (crlf, FLG_STR), expected);
    EXPECT_EQ (items (withLineEnds (crlf, "\n"), FLG_STR), expected);
    EXPECT_EQ (items (withLineEnds (crlf, "\r"), FLG_STR), expected);
}

TEST (TxtParser, LimitAndPreviousValues)
{
    const std::string resource = ":STR\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n";

    // The surplus is ignored; elements past the limit keep their values.
    EXPECT_EQ (load (resource, FLG_STR, 2, 4), (Items{ "a", "b", unset, unset }));
    EXPECT_EQ (load (resource, FLG_STR, 0, 2), (Items{ unset, unset }));
    // A negative limit must count as none. Taken as unsigned it would be huge and let all three
    // items into an array of two.
    EXPECT_EQ (load (resource, FLG_STR, -1, 2), (Items{ unset, unset }));

    // Fewer items than the limit: the rest keep what they held.
    EXPECT_EQ (load (resource, FLG_STR, 5, 5), (Items{ "a", "b", "c", unset, unset }));
}

TEST (TxtParser, ResourceLengthBoundsTheParse)
{
    // The bytes after the length are never read: an item cut by the length runs to its end.
    const std::string bytes = ":STR\r\n\"abcdef\"\r\n\"g\"\r\n";
    const char* pointer = bytes.c_str();
    // The marker line takes 6 bytes and "abc with its opening quote 4 more, so the length ends in
    // the middle of the item. The buffer goes on with def, which would show up in the result if
    // the parser read further.
    const int length = 10;
    juce::String output[3];

    TxtLoader::Load (&pointer, &length, FLG_STR, output, 3);

    EXPECT_EQ (output[0].toStdString(), "abc");
    EXPECT_TRUE (output[1].isEmpty());
}

TEST (TxtParser, MissingResourceOrOutputAssignsNothing)
{
    const char* none = nullptr;
    const char* some = ":STR\r\n\"a\"\r\n";
    // Exactly the bytes of some: 6 for the marker line, 3 for the quoted item and 2 for its line
    // end.
    const int length = 11;
    const int negative = -5;
    juce::String output[1] = { juce::String (unset) };

    // Here the resource pointer itself is null; the next call passes no address of a pointer at
    // all. Both must be accepted quietly.
    TxtLoader::Load (&none, &length, FLG_STR, output, 1);
    TxtLoader::Load (nullptr, &length, FLG_STR, output, 1);
    TxtLoader::Load (&some, nullptr, FLG_STR, output, 1);
    TxtLoader::Load (&some, &negative, FLG_STR, output, 1);
    TxtLoader::Load (&some, &length, FLG_STR, nullptr, 1);
    EXPECT_EQ (output[0].toStdString(), unset);

    // The same resource with nothing missing does assign, so the calls above were stopped by their
    // arguments and not by the text.
    TxtLoader::Load (&some, &length, FLG_STR, output, 1);
    EXPECT_EQ (output[0].toStdString(), "a");
}

TEST (TxtParser, ReadDecodesEscapes)
{
    struct Case
    {
        const char* line;
        const char* item;
    };

    // clang-format off
    const Case cases[] = {
        { "\"plain\"",          "plain" },
        { "\"\"",               "" },
        { "\"a\\\"b\"",         "a\"b" },
        { "\"a\\\\b\"",         "a\\b" },
        { "\"\\\\\"",           "\\" },
        { "\"\\r\\n\\t\"",       "\r\n\t" },
        { "\"a\\qb\"",          "a\\qb" },  // any other byte: the backslash stays
        { "\"100\\%\"",         "100\\%" },
        { "\"end\\",            "end\\" },  // a backslash at the very end of the line stays
        { "\"ab\\\"",           "ab\"" },   // the escaped quote does not close the item
        { "\"a\\\\\"b\"",        "a\\" },   // an escaped backslash does not escape the quote after it
        { "no quote",           "" },
        { "\"",                 "" },
        { "\"Français\"",       "Français" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        std::string line (c.line);
        // Decoding never makes a line longer, so its length plus one for the terminator is enough.
        // The X filling makes a missing terminator visible, also for a line without a quote, where
        // the item must still be ended.
        std::vector<char> item (line.size() + 1, 'X');

        TxtLoader::Read (line.data(), item.data());
        EXPECT_STREQ (item.data(), c.item) << c.line;
    }
}

TEST (TxtParser, ArbitraryBytesStayWithinTheResourceAndTheOutput)
{
    // Lines made of the bytes that matter to the parser, with long ones among them.
    const char alphabet[] = { '"', '\\', '\r', '\n', ':', '#', 'S', 'T', 'R', 'E', 'O', 'F', 'x', '\0', '\xC3' };
    // The fixed seed repeats the same resources on every run, so the round number in a failure
    // message is enough to find the input again.
    std::mt19937 random (42);

    for (int round = 0; round < 2000; ++round)
    {
        // Opens the section first, so that the random bytes count as items of the section asked
        // for.
        std::string resource = ":STR\r\n";
        // Every fiftieth round gets up to 5999 bytes, the others up to 299.
        const auto size = (size_t) (random() % (round % 50 == 0 ? 6000 : 300));

        // The brace list adds no terminating zero, so sizeof is the number of choices, 15.
        for (size_t i = 0; i < size; ++i)
            resource += alphabet[random() % sizeof (alphabet)];

        // From 0 to 7 with 8 outputs, so in each round at least one element lies past the limit
        // and must stay untouched.
        const int limit = (int) (random() % 8);
        const auto all = load (resource, FLG_STR, limit, 8);

        for (int i = limit; i < 8; ++i)
            ASSERT_EQ (all[(size_t) i], unset) << "round " << round;

        // At most 2047 bytes of a line are kept. The factor leaves room for text that grows on its
        // way through juce::String, as a lone \xC3 is not valid UTF-8.
        for (const auto& item : all)
            ASSERT_LE (item.size(), 2047u * 3) << "round " << round;
    }
}

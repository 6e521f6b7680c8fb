// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTargets.h"

#include "Common/includes.h"
#include "Loader/TxtLoader.h"

#include <gtest/gtest.h>

// Every input that once failed a fuzzer, and the seeds the fuzzers start from, run again through
// the same targets in the normal suite, under its sanitizers.
namespace
{
int replay (const char* folder, void (*target) (const uint8_t*, size_t))
{
    const juce::File root (QRX_FUZZ_INPUTS);
    int count = 0;

    for (const auto* kind : { "corpus", "regressions" })
    {
        for (const auto& file :
             root.getChildFile (kind).getChildFile (folder).findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (file.getFullPathName().toStdString());
            juce::MemoryBlock bytes;
            EXPECT_TRUE (file.loadFileAsData (bytes));
            target (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
            ++count;
        }
    }

    return count;
}
} // namespace

TEST (FuzzRegressions, UpdateFile)
{
    EXPECT_GT (replay ("upd_file", fuzzUpdateFile), 0);
}

TEST (FuzzRegressions, TextResource)
{
    EXPECT_GT (replay ("text_resource", fuzzTextResource), 0);
}

TEST (FuzzRegressions, Transfer)
{
    EXPECT_GT (replay ("transfer", fuzzTransfer), 0);
}

TEST (FuzzRegressions, Bmp)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    EXPECT_GT (replay ("bmp", fuzzBmp), 0);
}

// What the first finding of the text fuzzer became: an item that is not valid UTF-8.
TEST (FuzzRegressions, BrokenUtf8ItemKeepsItsValidCharacters)
{
    const char resource[] = ":STR\r\n\"a\x80\xC3\xA9"
                            "b\xE2\x82\"\r\n\"\xF0\x9F\x8E\xB5\"\r\n";
    const char* pointer = resource;
    const int length = (int) sizeof (resource) - 1;
    juce::String output[2];

    TxtLoader::Load (&pointer, &length, FLG_STR, output, 2);

    const juce::juce_wchar first[] = { 'a', 0xFFFD, 0xE9, 'b', 0xFFFD, 0xFFFD, 0 };
    EXPECT_EQ (output[0], juce::String (juce::CharPointer_UTF32 (first)));
    EXPECT_EQ (output[1], juce::String::charToString ((juce::juce_wchar) 0x1F3B5));
}

#include "FuzzTargets.h"

#include "Common/includes.h"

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

TEST (FuzzRegressions, Bmp)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    EXPECT_GT (replay ("bmp", fuzzBmp), 0);
}

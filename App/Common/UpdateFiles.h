// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

#include <vector>

/** What the validation of one update file found. */
struct UpdateFileCheck
{
    enum Result
    {
        valid,
        missing,    // no file of that name
        foreign,    // another model's or component's file
        unreadable, // not a regular file, or it cannot be opened or read whole
        tooShort,   // the model's header, cut short before its records and CRC
        badVersion, // the version bytes are not digits
        tooLong,    // more records than a start command can announce
        badCrc
    };

    Result result = missing;
    int version = -1; // once the magic matched, as 100 * major + minor
    int recordCount = 0;

    /** The records of a valid file: recordCount * 26 bytes, a partial last record filled up with 0xFF. */
    std::vector<juce::uint8> records;

    /** A file that is there under the model's name but cannot be used: a set with it is refused.
        A file that is not the model's at all (zero-filled after an unclean shutdown, a flipped bit
        in its magic) is one of them: only a missing file leaves its component out. */
    bool isDamaged() const noexcept
    {
        return result != valid && result != missing;
    }

    /** Why the file cannot be used, in a few English words; empty for a valid file. */
    juce::String describe() const;
};

/** The update files that the program validated, with the records it will send held in memory, so
    that what reaches the controller is what was checked, whatever happens to the files later. */
struct UpdateFileSet
{
    static constexpr int recordLength = 26;

    ModelId model = MODEL_NONE;
    int version = -1;
    int recordCount[2] = { 0, 0 };
    std::vector<juce::uint8> records[2];

    /** Validates the six update files in a directory and takes the first model whose files qualify.
        A model with a damaged file never qualifies. */
    static UpdateFileSet choose (const juce::File& directory);

    /** Validates one file against the 19 bytes of magic it must open with. */
    static UpdateFileCheck check (const juce::File& file, const char* magic);

    /** Validates one update file in a directory and returns its record count, 0 when it is
        missing, unreadable, too short, foreign or damaged, or the directory is unknown. When
        version is given it receives the file's version number once the magic has matched, and -1
        otherwise. A magic must be 19 bytes. */
    static int checkUPD (const juce::File& directory, const char* fileName, const char* magic, int* version = nullptr);

    /** The directory that holds the executable and the update files; none when the executable's
        own file is unknown. */
    static juce::File getDirectory();

    /** The 26 bytes of record n of a component (index 0 MAIN, 1 USB); null outside the set. */
    const juce::uint8* getRecord (int componentIndex, int n) const noexcept;

    /** The update file of a model's component (index 0 MAIN, 1 USB); an empty name for MODEL_NONE. */
    static const char* getFileName (ModelId model, int componentIndex);

    /** The 19 bytes that open a model's component file; empty for MODEL_NONE. */
    static const char* getMagic (ModelId model, int componentIndex);

    /** CRC-16/XMODEM of length bytes; 0 for a length of 0 or less. */
    static juce::uint16 calcCRC (const unsigned char* data, int length);
};

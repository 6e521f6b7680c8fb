// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateFiles.h"

#include "Linux/ExecutableFile.h"
#include "Linux/RegularFile.h"

#include <cerrno>
#include <cstring>

namespace
{
struct UpdateFileEntry
{
    const char* name;
    const char* magic;
};

// Indexed by model id, then by component index; the order of the models is their order of preference.
const UpdateFileEntry updateFiles[4][2] = {
    { { "", "" }, { "", "" } },
    { { "QXA7MAIN.UPD", "QRX-A7 MAIN     Ver" }, { "QXA7USB.UPD", "QRX-A7 USB      Ver" } },
    { { "QXR5MAIN.UPD", "QRX-R5 MAIN     Ver" }, { "QXR5USB.UPD", "QRX-R5 USB      Ver" } },
    { { "QRX-NOVA_MAIN.UPD", "QRX-NOVA MAIN   Ver" }, { "QRX-NOVA_USB.UPD", "QRX-NOVA USB    Ver" } },
};

constexpr int magicLength = 19;
constexpr int versionEnd = magicLength + 4;
constexpr int headerLength = 32;
constexpr int crcLength = 2;

// The start command carries a component's record count in 16 bits, so a longer file could never
// be sent whole. Such a file is never read into memory whole.
constexpr juce::int64 maxRecords = 65535;
constexpr juce::int64 maxFileLength = headerLength + maxRecords * UpdateFileSet::recordLength + crcLength;

const UpdateFileEntry& entryFor (ModelId model, int componentIndex)
{
    if (model < MODEL_NONE || model > MODEL_NOVA || componentIndex < 0 || componentIndex > 1)
        return updateFiles[MODEL_NONE][0];

    return updateFiles[model][componentIndex];
}

bool isDigit (juce::uint8 byte)
{
    return byte >= '0' && byte <= '9';
}

} // namespace

//==============================================================================
juce::String UpdateFileCheck::describe() const
{
    switch (result)
    {
        case valid:
            return {};
        case missing:
            return "missing";
        case foreign:
            return "another model's or component's file";
        case unreadable:
            return "not a regular file, or it cannot be read";
        case tooShort:
            return "cut short: no room for the header and the CRC";
        case badVersion:
            return "its version is not three digits";
        case tooLong:
            return "more than " + juce::String (maxRecords) + " records";
        case badCrc:
            return "damaged: its CRC does not match";
    }

    return {};
}

//==============================================================================
UpdateFileCheck UpdateFileSet::check (const juce::File& file, const char* magic)
{
    UpdateFileCheck checked;

    const auto failsWith = [&checked] (UpdateFileCheck::Result result)
    {
        checked.result = result;
        return checked;
    };

    if (magic == nullptr || std::strlen (magic) != (size_t) magicLength)
        return failsWith (UpdateFileCheck::foreign);

    // A FIFO named like an update file cannot hold the program up: only a regular file is read.
    RegularFile source;

    switch (source.open (file.getFullPathName().toStdString()))
    {
        case RegularFile::opened:
            break;
        case RegularFile::failed:
            return failsWith (source.getError() == ENOENT || source.getError() == ENOTDIR
                                  ? UpdateFileCheck::missing
                                  : UpdateFileCheck::unreadable);
        case RegularFile::notRegular:
            return failsWith (UpdateFileCheck::unreadable);
    }

    // The header first: a file too long to send still shows its version, like a damaged one.
    juce::uint8 header[versionEnd];
    const auto headerBytes = source.read (0, header, sizeof (header));

    if (headerBytes < 0)
        return failsWith (UpdateFileCheck::unreadable);

    // A file cut short inside its magic is still the model's, when what is left of it matches.
    if (std::memcmp (header, magic, (size_t) juce::jmin ((int) headerBytes, magicLength)) != 0)
        return failsWith (UpdateFileCheck::foreign);

    if (headerBytes < versionEnd)
        return failsWith (UpdateFileCheck::tooShort);

    checked.version = 100 * (header[19] - '0') + 10 * (header[21] - '0') + (header[22] - '0');
    const auto length = (juce::int64) source.getSize();

    if (! isDigit (header[19]) || ! isDigit (header[21]) || ! isDigit (header[22]))
        return failsWith (UpdateFileCheck::badVersion);

    if (length < headerLength + crcLength)
        return failsWith (UpdateFileCheck::tooShort);

    if (length > maxFileLength)
        return failsWith (UpdateFileCheck::tooLong);

    // One byte more than the size says, to notice a file that changed while it was read.
    std::vector<juce::uint8> bytes ((size_t) length + 1);
    std::memcpy (bytes.data(), header, sizeof (header));
    const auto rest = source.read (sizeof (header), bytes.data() + sizeof (header), bytes.size() - sizeof (header));

    if (rest < 0 || (juce::int64) rest + versionEnd != length)
        return failsWith (UpdateFileCheck::unreadable);

    const auto stored = (juce::uint16) (bytes[(size_t) length - 2] | (bytes[(size_t) length - 1] << 8));

    if (calcCRC (bytes.data(), (int) length - crcLength) != stored)
        return failsWith (UpdateFileCheck::badCrc);

    const auto recordBytes = (size_t) (length - headerLength - crcLength);
    checked.recordCount = (int) ((recordBytes + recordLength - 1) / recordLength);
    checked.records.assign ((size_t) checked.recordCount * recordLength, 0xFF);
    std::copy (bytes.begin() + headerLength, bytes.begin() + headerLength + (long) recordBytes,
               checked.records.begin());
    checked.result = UpdateFileCheck::valid;
    return checked;
}

int UpdateFileSet::checkUPD (const juce::File& directory, const char* fileName, const char* magic, int* version)
{
    // An unknown folder holds no files; its children would be looked for in "/".
    if (directory == juce::File())
    {
        if (version != nullptr)
            *version = -1;

        return 0;
    }

    const auto checked = check (directory.getChildFile (juce::String::fromUTF8 (fileName)), magic);

    if (version != nullptr)
        *version = checked.version;

    return checked.result == UpdateFileCheck::valid ? checked.recordCount : 0;
}

juce::File UpdateFileSet::getDirectory()
{
    return getExecutableFile().getParentDirectory();
}

UpdateFileSet UpdateFileSet::choose (const juce::File& directory)
{
    UpdateFileSet chosen;

    // An unknown folder holds no files.
    if (directory == juce::File())
        return chosen;

    // Every file is validated, whatever the earlier results; the first model that qualifies wins.
    for (ModelId model = MODEL_A7; model <= MODEL_NOVA; ++model)
    {
        auto main = check (directory.getChildFile (getFileName (model, 0)), getMagic (model, 0));
        auto usb = check (directory.getChildFile (getFileName (model, 1)), getMagic (model, 1));

        // The version comes from the MAIN file when it is the model's, else from the USB file.
        const int version = main.version >= 0 ? main.version : usb.version;

        // A damaged file is not a missing component: sending the other one alone would leave the
        // controller with a set that nobody released.
        if (chosen.model != MODEL_NONE || main.isDamaged() || usb.isDamaged() || version <= 0
            || main.recordCount + usb.recordCount == 0)
            continue;

        chosen.model = model;
        chosen.version = version;
        chosen.recordCount[0] = main.recordCount;
        chosen.recordCount[1] = usb.recordCount;
        chosen.records[0] = std::move (main.records);
        chosen.records[1] = std::move (usb.records);
    }

    return chosen;
}

const juce::uint8* UpdateFileSet::getRecord (int componentIndex, int n) const noexcept
{
    if (componentIndex < 0 || componentIndex > 1 || n < 0 || n >= recordCount[componentIndex])
        return nullptr;

    return records[componentIndex].data() + (size_t) n * recordLength;
}

const char* UpdateFileSet::getFileName (ModelId model, int componentIndex)
{
    return entryFor (model, componentIndex).name;
}

const char* UpdateFileSet::getMagic (ModelId model, int componentIndex)
{
    return entryFor (model, componentIndex).magic;
}

juce::uint16 UpdateFileSet::calcCRC (const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return 0;

    // Bitwise and augmented: the CRC lives in bits 8 to 23, the next message byte in bits 0 to 7,
    // and two zero bytes push the last message bits through at the end.
    juce::uint32 reg = 0;

    auto shiftIn = [&reg] (juce::uint8 byte)
    {
        reg |= byte;

        for (int bit = 0; bit < 8; ++bit)
        {
            reg <<= 1;

            if ((reg & 0x1000000u) != 0)
                reg ^= 0x1102100u;
        }
    };

    for (int i = 0; i < length; ++i)
        shiftIn (data[i]);

    shiftIn (0);
    shiftIn (0);

    return (juce::uint16) ((reg >> 8) & 0xFFFFu);
}

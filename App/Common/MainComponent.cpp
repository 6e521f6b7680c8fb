#include "MainComponent.h"

#include "Linux/ExecutableFile.h"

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
constexpr int headerLength = 32;
constexpr int recordLength = 26;
constexpr int crcLength = 2;

// The start command carries a component's record count in 16 bits, so a longer file could never
// be sent whole. Such a file counts no records, and is never read into memory whole.
constexpr juce::int64 maxRecords = 65535;
constexpr juce::int64 maxFileLength = headerLength + maxRecords * recordLength + crcLength;

const UpdateFileEntry& entryFor (ModelId model, int componentIndex)
{
    if (model < MODEL_NONE || model > MODEL_NOVA || componentIndex < 0 || componentIndex > 1)
        return updateFiles[MODEL_NONE][0];

    return updateFiles[model][componentIndex];
}

juce::File getSpecialLocation (juce::File::SpecialLocationType type)
{
    if (type == juce::File::currentExecutableFile)
        return getExecutableFile();

    return juce::File::getSpecialLocation (type);
}
} // namespace

MainComponent::MainComponent()
{
    const auto files = chooseModel();
    m_model = files.model;
    m_updateVersion = files.version;
    m_recordCount[0] = files.recordCount[0];
    m_recordCount[1] = files.recordCount[1];

    setSize (400, 150);
}

MainComponent::~MainComponent() = default;

juce::uint16 MainComponent::calcCRC (const unsigned char* data, int length)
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

int MainComponent::checkUPD (const char* fileName, const char* magic, int* version)
{
    if (version != nullptr)
        *version = -1;

    const auto file = getUpdateDirectory().getChildFile (juce::String::fromUTF8 (fileName));

    if (! file.existsAsFile())
        return 0;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return 0;

    const auto len = stream.getTotalLength();

    if (len < magicLength + 4)
        return 0;

    // The header alone first: a file too long to send still shows its version, like a damaged one.
    unsigned char header[magicLength + 4];

    if (stream.read (header, (int) sizeof (header)) != (int) sizeof (header))
        return 0;

    if (std::memcmp (header, magic, magicLength) != 0)
        return 0;

    if (version != nullptr)
        *version = 100 * (header[19] - '0') + 10 * (header[21] - '0') + (header[22] - '0');

    if (len > maxFileLength)
        return 0;

    juce::HeapBlock<unsigned char> buffer ((size_t) len);
    std::memcpy (buffer.get(), header, sizeof (header));
    const auto rest = (int) len - (int) sizeof (header);

    if (stream.read (buffer.get() + sizeof (header), rest) != rest)
        return 0;

    const auto stored = (juce::uint16) (buffer[len - 2] | (buffer[len - 1] << 8));

    if (calcCRC (buffer.get(), (int) len - crcLength) != stored)
        return 0;

    if (len <= headerLength + crcLength)
        return 0;

    return (int) ((len - 9) / recordLength);
}

MainComponent::UpdateFileSet MainComponent::chooseModel()
{
    UpdateFileSet chosen;

    // Every file is validated, whatever the earlier results; the first model that qualifies wins.
    for (ModelId model = MODEL_A7; model <= MODEL_NOVA; ++model)
    {
        int version = -1;
        const int mainCount = checkUPD (getUpdateFileName (model, 0), getUpdateMagic (model, 0), &version);
        const int usbCount =
            checkUPD (getUpdateFileName (model, 1), getUpdateMagic (model, 1), version < 0 ? &version : nullptr);

        if (chosen.model == MODEL_NONE && version > 0 && mainCount + usbCount > 0)
        {
            chosen.model = model;
            chosen.version = version;
            chosen.recordCount[0] = mainCount;
            chosen.recordCount[1] = usbCount;
        }
    }

    return chosen;
}

const char* MainComponent::getUpdateFileName (ModelId model, int componentIndex)
{
    return entryFor (model, componentIndex).name;
}

const char* MainComponent::getUpdateMagic (ModelId model, int componentIndex)
{
    return entryFor (model, componentIndex).magic;
}

juce::File MainComponent::getUpdateDirectory()
{
    return getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

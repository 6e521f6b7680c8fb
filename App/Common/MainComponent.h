#pragma once

#include "includes.h"

/**
    The main panel: the window's only content.

    For now it validates the update files that lie beside the executable, chooses the model it
    serves from them, and sizes itself. Everything here runs on the message thread.
*/
class MainComponent : public juce::Component
{
public:
    /** What the validation of the update files decided. */
    struct UpdateFileSet
    {
        ModelId model = MODEL_NONE;
        int version = -1;
        int recordCount[2] = { 0, 0 };
    };

    MainComponent();
    ~MainComponent() override;

    ModelId getModel() const noexcept
    {
        return m_model;
    }
    int getUpdateVersion() const noexcept
    {
        return m_updateVersion;
    }
    int getRecordCount (int componentIndex) const noexcept
    {
        return m_recordCount[componentIndex];
    }

    /** CRC-16/XMODEM of length bytes; 0 for a length of 0 or less. */
    static juce::uint16 calcCRC (const unsigned char* data, int length);

    /** Validates one update file beside the executable and returns its record count, 0 when it is
        missing, unreadable, too short, foreign or damaged. When version is given it receives the
        file's version number once the magic has matched, and -1 otherwise. */
    static int checkUPD (const char* fileName, const char* magic, int* version = nullptr);

    /** Validates all six update files and picks the first model whose files qualify. */
    static UpdateFileSet chooseModel();

    /** The update file of a model's component (index 0 MAIN, 1 USB); an empty name for MODEL_NONE. */
    static const char* getUpdateFileName (ModelId model, int componentIndex);

    /** The 19 bytes that open a model's component file; empty for MODEL_NONE. */
    static const char* getUpdateMagic (ModelId model, int componentIndex);

    /** The directory that holds the executable and the update files. */
    static juce::File getUpdateDirectory();

private:
    ModelId m_model = MODEL_NONE;
    int m_recordCount[2] = { 0, 0 };
    int m_updateVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

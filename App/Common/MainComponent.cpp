// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainComponent.h"

#include "AlineButton.h"
#include "CustomLookAndFeel.h"
#include "HidCtrl.h"
#include "Linux/ExecutableFile.h"
#include "Linux/Fonts/SystemFonts.h"
#include "Loader/ImageLoader.h"
#include "Loader/TxtLoader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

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

const juce::Colour BackgroundColour (234, 234, 234);

constexpr int reportLength = 32;
constexpr unsigned char commandStart = 0xF0;
constexpr unsigned char commandData = 0xF1;
constexpr int replyReady = 0xF8;
constexpr int replyRecordTaken = 0xF9;
constexpr int replyBlockComplete = 0xFB;
constexpr int replyComponentComplete = 0xFC;

// printf-style formatting of a UTF-8 format, with no limit on the length of the result.
juce::String formatted (const char* format, ...)
{
    char* buffer = nullptr;

    va_list args;
    va_start (args, format);
    const int length = vasprintf (&buffer, format, args);
    va_end (args);

    if (length < 0 || buffer == nullptr)
        return {};

    const auto text = juce::String::fromUTF8 (buffer, -1);
    std::free (buffer);
    return text;
}

juce::String versionText (unsigned int textId, int version)
{
    return formatted (TxtLoader::getInstance()->getString (textId).toRawUTF8(), version / 100, version % 100);
}

juce::File getSpecialLocation (juce::File::SpecialLocationType type)
{
    if (type == juce::File::currentExecutableFile)
        return getExecutableFile();

    return juce::File::getSpecialLocation (type);
}
} // namespace

//==============================================================================
MainComponent::MainComponent()
    : juce::Thread ("MainComponent")
{
    TxtLoader::createInstance();
    ImageLoader::createInstance();
    auto* texts = TxtLoader::getInstance();

    // The resources name macOS fonts; each is drawn with an installed font that covers its language.
    std::vector<std::pair<juce::String, juce::String>> fontLanguages;
    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
        fontLanguages.emplace_back (texts->getFont (i), plangList[i].code);
    SystemFonts::install (fontLanguages);

    m_langLook = new LangLookAndFeel();
    m_langBox = new juce::ComboBox ("langs");
    addAndMakeVisible (m_langBox);
    m_langBox->setLookAndFeel (m_langLook);
    m_langBox->addListener (this);
    m_langBox->setWantsKeyboardFocus (false);

    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
        if (texts->isLocale (i))
            m_langBox->addItem (texts->getLang (i), (int) i + 1);

    m_langBox->setSelectedId ((int) texts->getLocale() + 1, juce::dontSendNotification);

    m_progressLook = new ProgressLookAndFeel();
    m_progressBar = new juce::ProgressBar (m_progress);
    addAndMakeVisible (m_progressBar);
    m_progressBar->setLookAndFeel (m_progressLook);
    m_progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colour (61, 61, 61));
    m_progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (8, 8, 8));

    for (auto** button : { &m_okButton, &m_cancelButton })
    {
        *button = new AlineButton (button == &m_okButton ? "OK" : "Cancel");
        addAndMakeVisible (*button);
        (*button)->addListener (this);
        (*button)->setStyle (1);
        (*button)->setColour (juce::TextButton::buttonColourId, BackgroundColour);
        (*button)->setColour (juce::TextButton::buttonOnColourId, BackgroundColour);
    }

    const auto files = chooseModel();
    m_model = files.model;
    m_updateVersion = files.version;
    m_recordCount[0] = files.recordCount[0];
    m_recordCount[1] = files.recordCount[1];

    std::memset (m_response, 0, sizeof (m_response));

    m_hidCtrl = new HidCtrl();
    m_hidCtrl->initialize (this, m_model);

    setSize (400, 150);
}

MainComponent::~MainComponent()
{
    stopWorker();

    // The widgets go before the looks they use.
    delete m_langBox;
    m_langBox = nullptr;
    delete m_progressBar;
    m_progressBar = nullptr;
    delete m_okButton;
    m_okButton = nullptr;
    delete m_cancelButton;
    m_cancelButton = nullptr;
    delete m_langLook;
    m_langLook = nullptr;
    delete m_progressLook;
    m_progressLook = nullptr;

    // No HID notification arrives after this.
    m_hidCtrl->finalize();
    delete m_hidCtrl;
    m_hidCtrl = nullptr;

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    SystemFonts::uninstall();
}

//==============================================================================
void MainComponent::updateSequence (SequenceState state)
{
    if ((m_sequence != SEQ_SELECT_LANGUAGE && m_model == MODEL_NONE) || m_sequence == SEQ_COMPLETE
        || m_sequence == SEQ_FAILED)
        return;

    m_sequence = state;
    updateCtrl();
}

void MainComponent::postSequence (SequenceState state)
{
    const juce::ScopedLock lock (m_lock);
    m_pendingSequence = state;
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    // The language screen decides from the controller's presence when OK is clicked.
    if (m_sequence == SEQ_SELECT_LANGUAGE)
        return;

    m_progress = m_workerProgress.load();

    const juce::ScopedLock lock (m_lock);

    if (m_pendingSequence != -1)
        updateSequence (m_pendingSequence);

    m_pendingSequence = -1;
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == m_okButton)
    {
        if (m_sequence == SEQ_SELECT_LANGUAGE)
        {
            auto* texts = TxtLoader::getInstance();
            const auto id = (unsigned int) (m_langBox->getSelectedId() - 1);

            if (id != texts->getLocale())
                texts->setLocale (id);

            if (m_hidCtrl->getState() != 0)
            {
                m_deviceVersion = m_hidCtrl->getVersion();
                updateSequence (SEQ_READY);
            }
            else
            {
                m_deviceVersion = -1;
                updateSequence (SEQ_NOT_CONNECTED);
            }
        }
        else if (m_sequence == SEQ_READY && m_model != MODEL_NONE)
        {
            // One update per run: a click that comes after the worker has already ended (its final
            // state not yet shown) starts nothing either.
            if (! m_transferStarted)
            {
                m_transferStarted = true;
                m_event.reset();
                startThread();
            }
        }
        else
        {
            quitSequence();
        }
    }
    else if (button == m_cancelButton)
    {
        quitSequence();
    }
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == m_langBox)
        m_langBox->resized();
}

void MainComponent::failCurrentWait()
{
    // The worker finds reply code 0 in its current or next wait, which ends the transfer as failed.
    {
        const juce::ScopedLock lock (m_lock);
        std::memset (m_response, 0, sizeof (m_response));
    }

    m_event.signal();
}

void MainComponent::stopWorker()
{
    failCurrentWait();
    stopThread (-1);
}

void MainComponent::quitSequence()
{
    stopWorker();

    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

//==============================================================================
bool MainComponent::isTransferring() const
{
    // The worker posts SEQ_UPDATING just before its first report; until the message thread has
    // applied it, the running worker is what tells that a transfer is under way.
    return m_sequence == SEQ_UPDATING || isThreadRunning();
}

void MainComponent::removalCallBack()
{
    m_deviceVersion = -1;

    if (isTransferring())
        failCurrentWait();
    else
        postSequence (SEQ_NOT_CONNECTED);
}

void MainComponent::matchingCallBack()
{
    m_deviceVersion = m_hidCtrl->getVersion();

    // A controller that comes back during a transfer has restarted: the transfer has failed.
    if (isTransferring())
        failCurrentWait();
    else
        postSequence (SEQ_READY);
}

void MainComponent::inputCallBack()
{
    const auto* data = m_hidCtrl->getData();
    const int length = juce::jmin (m_hidCtrl->getLength(), (int) sizeof (m_response));

    if (data == nullptr || length <= 0)
        return;

    const juce::ScopedLock lock (m_lock);
    std::memcpy (m_response, data, (size_t) length);

    if (isTransferring())
        m_event.signal();
}

//==============================================================================
bool MainComponent::sendReport (const unsigned char* report)
{
    return m_hidCtrl->setData (const_cast<unsigned char*> (report), reportLength);
}

bool MainComponent::waitForReply (int timeoutMs, int& code, int& value)
{
    if (! m_event.wait (timeoutMs))
        return false;

    m_event.reset();

    const juce::ScopedLock lock (m_lock);
    code = m_response[0];
    value = m_response[2] | (m_response[3] << 8);
    return true;
}

void MainComponent::run()
{
    postSequence (SEQ_UPDATING);

    int acknowledged[2] = { 0, 0 };
    bool ok = true;
    m_workerProgress = 0.0;
    const double total = (double) (m_recordCount[0] + m_recordCount[1]);

    for (int j = 0; j < 2 && ok; ++j)
    {
        const int count = m_recordCount[j];

        if (count == 0)
            continue;

        unsigned char report[reportLength] = {};
        report[0] = commandStart;
        report[1] = (unsigned char) (j + 1);
        report[2] = (unsigned char) (count & 0xFF);
        report[3] = (unsigned char) ((count >> 8) & 0xFF);

        int code = 0, value = 0;

        // A send that fails can have no reply: the transfer has failed, whatever the wait would be.
        if (! sendReport (report) || ! waitForReply (m_timeouts.afterStartCommand, code, value) || code != replyReady
            || value == 0)
        {
            ok = false;
            break;
        }

        const int blockSize = value;
        const int blocks = (count + blockSize - 1) / blockSize;

        juce::FileInputStream file (getUpdateDirectory().getChildFile (getUpdateFileName (m_model, j)));
        std::unique_ptr<unsigned char[]> records (
            file.openedOk() ? new (std::nothrow) unsigned char[(size_t) count * recordLength] : nullptr);

        if (records == nullptr)
        {
            ok = false;
            break;
        }

        std::memset (records.get(), 0xFF, (size_t) count * recordLength);

        if (file.getTotalLength() > headerLength + crcLength && file.setPosition (headerLength))
        {
            const auto wanted =
                juce::jmin (file.getTotalLength() - (headerLength + crcLength), (juce::int64) count * recordLength);
            file.read (records.get(), (int) wanted);
        }

        for (int i = 0; i < blocks && ok; ++i)
        {
            for (int k = 0; k < blockSize;)
            {
                m_workerProgress = (double) (acknowledged[0] + acknowledged[1] + j) / total;
                triggerAsyncUpdate();

                const int n = i * blockSize + k;
                const bool lastOfComponent = n == count - 1;
                const bool lastOfBlock = k == blockSize - 1;

                // The controller takes as long as it needs to finish a block or a component.
                const int timeout = (lastOfComponent || lastOfBlock) ? -1 : m_timeouts.withinBlock;

                report[0] = commandData;
                report[1] = (unsigned char) (j + 1);
                report[2] = (unsigned char) ((k + 1) & 0xFF);
                report[3] = (unsigned char) (((k + 1) >> 8) & 0xFF);
                std::memcpy (report + 4, records.get() + (size_t) n * recordLength, recordLength);
                const auto crc = calcCRC (report + 4, recordLength);
                report[30] = (unsigned char) (crc & 0xFF);
                report[31] = (unsigned char) (crc >> 8);

                if (! sendReport (report) || ! waitForReply (timeout, code, value))
                {
                    ok = false;
                    break;
                }

                if (lastOfComponent)
                {
                    if (code == replyComponentComplete)
                        ++acknowledged[j];
                    else
                        ok = false;

                    i = blocks;
                    break;
                }

                if (lastOfBlock)
                {
                    if (code == replyBlockComplete)
                        ++acknowledged[j];
                    else
                        ok = false;

                    break;
                }

                if (code != replyRecordTaken)
                {
                    ok = false;
                    break;
                }

                // Any other index asks for the same record again.
                if (value == k + 1)
                {
                    ++acknowledged[j];
                    ++k;
                }
            }
        }
    }

    postSequence (ok ? SEQ_COMPLETE : SEQ_FAILED);
}

//==============================================================================
void MainComponent::addText (const juce::String& text, int style, float x, float y, float inset)
{
    const juce::Font font (TxtLoader::getInstance()->getFont(), 13.0f, style);
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    m_textLayout.addFittedText (font, text, x, y, width - inset, height - y, juce::Justification (9),
                                (int) ((height - y) / 13.0f), 0.7f);
}

void MainComponent::updateCtrl()
{
    auto* texts = TxtLoader::getInstance();
    juce::Font::setFallbackFontName (texts->getFont());

    if (auto* parent = getParentComponent())
        parent->setName (texts->getString (IDS_TITLE));

    m_textLayout.clear();

    const bool fileError = m_sequence != SEQ_SELECT_LANGUAGE && m_model == MODEL_NONE;
    const auto modelName = texts->getString ((unsigned int) m_model + 1).toStdString();
    const auto withModel = [&] (unsigned int id)
    { return formatted (texts->getString (id).toRawUTF8(), modelName.c_str()); };

    juce::String secondText;
    bool hasSecondText = false;

    if (m_sequence == SEQ_SELECT_LANGUAGE)
    {
        addText (texts->getString (IDS_LANGUAGE_TITLE) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText = texts->getString (IDS_SELECT_LANGUAGE);
        hasSecondText = true;
    }
    else if (fileError)
    {
        addText (texts->getString (IDS_FILE_ERROR), juce::Font::plain, 105.0f, 20.0f, 125.0f);
    }
    else if (m_sequence == SEQ_NOT_CONNECTED)
    {
        addText (withModel (IDS_NOT_CONNECTED), juce::Font::plain, 105.0f, 20.0f, 125.0f);
    }
    else if (m_sequence == SEQ_READY)
    {
        addText (withModel (IDS_UPDATE_INTRO) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText = versionText (IDS_CURRENT_VERSION, m_deviceVersion) + "\n"
                     + versionText (IDS_UPDATE_VERSION, m_updateVersion);
        hasSecondText = true;
    }
    else if (m_sequence == SEQ_UPDATING)
    {
        addText (withModel (IDS_UPDATING) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText = texts->getString (IDS_PLEASE_WAIT);
        hasSecondText = true;
    }
    else if (m_sequence == SEQ_COMPLETE)
    {
        addText (withModel (IDS_COMPLETE), juce::Font::plain, 20.0f, 20.0f, 40.0f);
    }
    else if (m_sequence == SEQ_FAILED)
    {
        addText (texts->getString (IDS_ERROR_OCCURRED) + "\n" + texts->getString (IDS_UPDATE_FAILED), juce::Font::plain,
                 105.0f, 20.0f, 125.0f);
    }

    if (hasSecondText)
    {
        // One blank line below the header: the header's two line breaks are glyphs of their own,
        // so the last glyph lies on the empty line.
        const auto last = m_textLayout.getNumGlyphs() - 1;
        const auto y = last >= 0 ? m_textLayout.getBoundingBox (last, 1, true).getBottom() : 20.0f;
        addText (secondText, juce::Font::plain, 40.0f, y, 60.0f);
    }

    if (m_sequence == SEQ_SELECT_LANGUAGE)
    {
        m_langBox->setVisible (true);
        m_langBox->setSelectedId ((int) texts->getLocale() + 1, juce::dontSendNotification);
        m_langBox->resized();
    }
    else
    {
        m_langBox->setVisible (false);
    }

    m_progressBar->setVisible (m_sequence == SEQ_UPDATING);

    m_okButton->setFont (texts->getFont());
    m_cancelButton->setFont (texts->getFont());

    const auto width = getWidth();
    const auto height = getHeight();
    const juce::Rectangle<int> rightSlot (width - 120, height - 40, 100, 20);
    const juce::Rectangle<int> leftSlot (width - 230, height - 40, 100, 20);

    const auto showOne = [&] (unsigned int captionId)
    {
        m_okButton->setVisible (false);
        m_cancelButton->setVisible (true);
        m_cancelButton->setButtonText (texts->getString (captionId));
        m_cancelButton->setBounds (rightSlot);
    };

    const auto showBoth = [&] (unsigned int okId, unsigned int cancelId)
    {
        m_okButton->setVisible (true);
        m_okButton->setButtonText (texts->getString (okId));
        m_okButton->setBounds (rightSlot);
        m_cancelButton->setVisible (true);
        m_cancelButton->setButtonText (texts->getString (cancelId));
        m_cancelButton->setBounds (leftSlot);
    };

    if (m_sequence == SEQ_SELECT_LANGUAGE)
    {
        showBoth (IDS_OK, IDS_CANCEL);
    }
    else if (m_model == MODEL_NONE || m_sequence == SEQ_COMPLETE || m_sequence == SEQ_FAILED)
    {
        showOne (IDS_OK);
    }
    else if (m_sequence == SEQ_NOT_CONNECTED)
    {
        showOne (IDS_CLOSE);
    }
    else if (m_sequence == SEQ_READY)
    {
        showBoth (IDS_START, IDS_CLOSE);
    }
    else if (m_sequence == SEQ_UPDATING)
    {
        m_okButton->setVisible (false);
        m_cancelButton->setVisible (false);
    }

    repaint();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (BackgroundColour);

    const bool withIcon = (m_sequence != SEQ_SELECT_LANGUAGE && m_model == MODEL_NONE)
                          || m_sequence == SEQ_NOT_CONNECTED || m_sequence == SEQ_FAILED;

    if (withIcon)
    {
        if (auto* image = ImageLoader::getInstance()->getImage (IMG_WARNING))
            g.drawImage (*image, 20, 15, 64, 64, 0, 0, image->getWidth(), image->getHeight(), false);
    }

    g.setColour (juce::Colours::black);
    m_textLayout.draw (g);
}

void MainComponent::resized()
{
    updateCtrl();

    const juce::Rectangle<int> row (20, getHeight() - 80, getWidth() - 40, 20);
    m_langBox->setBounds (row);
    m_progressBar->setBounds (row);

    const juce::Rectangle<int> rightSlot (getWidth() - 120, getHeight() - 40, 100, 20);
    const juce::Rectangle<int> leftSlot (getWidth() - 230, getHeight() - 40, 100, 20);

    if (m_okButton->isVisible())
    {
        m_okButton->setBounds (rightSlot);
        m_cancelButton->setBounds (leftSlot);
    }
    else
    {
        m_cancelButton->setBounds (rightSlot);
    }
}

//==============================================================================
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
    return checkUPD (getUpdateDirectory(), fileName, magic, version);
}

int MainComponent::checkUPD (const juce::File& directory, const char* fileName, const char* magic, int* version)
{
    if (version != nullptr)
        *version = -1;

    const auto file = directory.getChildFile (juce::String::fromUTF8 (fileName));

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
    return chooseModel (getUpdateDirectory());
}

MainComponent::UpdateFileSet MainComponent::chooseModel (const juce::File& directory)
{
    UpdateFileSet chosen;

    // Every file is validated, whatever the earlier results; the first model that qualifies wins.
    for (ModelId model = MODEL_A7; model <= MODEL_NOVA; ++model)
    {
        int version = -1;
        const int mainCount = checkUPD (directory, getUpdateFileName (model, 0), getUpdateMagic (model, 0), &version);
        const int usbCount = checkUPD (directory, getUpdateFileName (model, 1), getUpdateMagic (model, 1),
                                       version < 0 ? &version : nullptr);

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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include "Common/WorkerTransport.h"
#include "support/Relocated.h"

// Gives the panel's tests their update files, the images those files should produce, and a panel
// driven through its own buttons. updateFiles takes its records from expectedImage, so what a
// virtual controller received can be compared directly with what the files held. create has to run
// before any click, because it looks up the buttons; showReady attaches the controller and its
// faults before that, and startUpdate adds one more click. A negative byte count leaves that
// component's file out, while zero still makes a file, without records.
std::map<std::string, std::string> updateFiles (ModelId model, int mainBytes, int usbBytes, const std::string& version)
{
    std::map<std::string, std::string> files;
    const int bytes[2] = { mainBytes, usbBytes };

    for (int component = 0; component < 2; ++component)
    {
        if (bytes[component] < 0)
            continue;

        const auto image = expectedImage (bytes[component], component);
        // Cuts the padding off again, so the file holds exactly the bytes asked for: of 30 bytes,
        // the image has 52 and the file 30.
        const std::string records (image.begin(), image.begin() + bytes[component]);
        files[UpdateFileSet::getFileName (model, component)] =
            makeUpdFile (UpdateFileSet::getMagic (model, component), version, records);
    }

    return files;
}

std::vector<uint8_t> expectedImage (int recordBytes, int componentIndex)
{
    // Rounds up to whole records of 26 bytes: 30 bytes give 55 / 26 = 2 records, the last 22 bytes
    // staying 0xFF; 0 bytes give none.
    const int records = (recordBytes + 25) / 26;
    std::vector<uint8_t> image ((size_t) records * 26, 0xFF);
    const auto bytes = makeRecords (0, recordBytes);

    // Different contents for the two components, so that a mix-up shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        image[i] = (uint8_t) (bytes[i] + componentIndex * 101);

    return image;
}

bool runBesideUpdateFiles (const std::map<std::string, std::string>& files)
{
    if (! VirtualTestbed::isPreloaded())
    {
        // Recorded as a failure because callers just return on false, and the test would otherwise
        // pass without having run.
        ADD_FAILURE() << "needs LD_PRELOAD=libumockdev-preload.so.0";
        return false;
    }

    return runBesideFiles (files);
}

ControllerSpec controllerSpec (int model, int port, int bcdVersion)
{
    auto spec = ControllerSpec::forModel (model);
    spec.ports = { port };
    spec.bcdVersion = bcdVersion;
    return spec;
}

PanelHarness::PanelHarness() = default;

PanelHarness::~PanelHarness()
{
    destroy();
}

void PanelHarness::create (MainComponent::Timeouts timeouts)
{
    panel = std::make_unique<MainComponent>();
    panel->setTimeouts (timeouts);

    // The buttons and the language box are found by name, the progress bar by type. A child that
    // is renamed or changes its type leaves its pointer null, which click reports for a button.
    for (auto* child : panel->getChildren())
    {
        if (child->getName() == "OK")
            ok = dynamic_cast<AlineButton*> (child);
        else if (child->getName() == "Cancel")
            cancel = dynamic_cast<AlineButton*> (child);
        else if (child->getName() == "langs")
            langs = dynamic_cast<juce::ComboBox*> (child);
        else if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
            progressBar = bar;
    }
}

void PanelHarness::destroy()
{
    // The pointers below refer to the panel's children, which go with it. Clearing them makes a
    // later click fail on its null check instead of using a deleted button.
    panel.reset();
    ok = cancel = nullptr;
    langs = nullptr;
    progressBar = nullptr;
}

VirtualController* PanelHarness::showReady (const ControllerSpec& spec,
                                            const std::vector<std::pair<int, Fault>>& faults,
                                            MainComponent::Timeouts timeouts)
{
    auto* controller = testbed.attach (spec);

    // Faults are set before the panel exists, so they already apply to the first report it sends.
    for (const auto& [report, fault] : faults)
        controller->addFault (report, fault);

    create (timeouts);
    click (ok);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ (panel->getSequence(), SEQ_READY);
    return controller;
}

VirtualController* PanelHarness::startUpdate (const ControllerSpec& spec,
                                              const std::vector<std::pair<int, Fault>>& faults,
                                              MainComponent::Timeouts timeouts)
{
    auto* controller = showReady (spec, faults, timeouts);
    // The same button is OK on the language screen and Start in the ready view.
    click (ok);
    return controller;
}

void PanelHarness::click (juce::Button* button)
{
    ASSERT_NE (button, nullptr);
    ASSERT_TRUE (button->isVisible()) << button->getName();
    // triggerClick only posts the click; the button's handler has run once the messages are
    // flushed.
    button->triggerClick();
    ASSERT_TRUE (flushMessages());
}

bool PanelHarness::waitForSequence (SequenceState state, int timeoutMs)
{
    return runUntil ([&] { return panel->getSequence() == state; }, timeoutMs);
}

bool PanelHarness::waitWithoutMessages (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

juce::CriticalSection& PanelHarness::getHandOverLock()
{
    // Needs a created panel, and the reference must not be kept past destroy.
    return panel->m_lock;
}

bool PanelHarness::isReplyPending() const
{
    return panel->m_transport->isReplyPending();
}

juce::String PanelHarness::getText() const
{
    auto layout = panel->getTextLayout(); // a copy: GlyphArrangement reads its glyphs through non-const calls
    juce::String text;
    float lastY = -1.0f;

    for (int i = 0; i < layout.getNumGlyphs(); ++i)
    {
        const auto& glyph = layout.getGlyph (i);

        // A baseline more than one pixel lower starts a new line: from 20 to 36 breaks, from 20 to
        // 20.5 does not. The starting value of -1 keeps a break from coming before the first
        // glyph.
        if (lastY >= 0.0f && glyph.getBaselineY() > lastY + 1.0f)
            text << "\n";

        // Whitespace other than a plain space is dropped, so line breaks come from glyph positions
        // alone.
        if (! glyph.isWhitespace() || glyph.getCharacter() == ' ')
            text << juce::String::charToString (glyph.getCharacter());

        lastY = glyph.getBaselineY();
    }

    return text.trimEnd();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/AlineButton.h"
#include "Common/MainComponent.h"
#include "HidTestSupport.h"
#include "support/UpdFile.h"

#include <map>
#include <string>

/** Update files of a model: MAIN and USB with the given numbers of record bytes, version 1.23. */
std::map<std::string, std::string> updateFiles (ModelId model, int mainBytes, int usbBytes,
                                                const std::string& version = "1.23");

/** The records that component index 0 (MAIN) or 1 (USB) of those files sends: the record bytes
    padded with 0xFF to whole records. */
std::vector<uint8_t> expectedImage (int recordBytes, int componentIndex);

/** runBesideFiles for the panel's tests, which need umockdev's preload: see support/Relocated.h. */
bool runBesideUpdateFiles (const std::map<std::string, std::string>& files);

/** A controller of the model with this build's IDs at port 1-<port>, with a bcdDevice version. */
ControllerSpec controllerSpec (int model, int port, int bcdVersion = 0x0100);

/**
    The main panel on a virtual testbed, in a copy of the test that runs beside its update files.
    Clicks go through the buttons, notifications through the real HID path and the message loop.
*/
class PanelHarness
{
public:
    PanelHarness();
    ~PanelHarness();

    /** Builds the panel; controllers attached before this are there at start. The program's own
        time-outs by default: a test that needs a wait to run out passes shorter ones, and no other
        test fails because a busy machine let a short one run out. */
    void create (MainComponent::Timeouts timeouts = {});
    void destroy();

    /** Attaches a controller with its faults, builds the panel, and clicks OK: the ready view. */
    VirtualController* showReady (const ControllerSpec& spec, const std::vector<std::pair<int, Fault>>& faults = {},
                                  MainComponent::Timeouts timeouts = {});

    /** The same, and clicks Start. */
    VirtualController* startUpdate (const ControllerSpec& spec, const std::vector<std::pair<int, Fault>>& faults = {},
                                    MainComponent::Timeouts timeouts = {});

    void click (juce::Button* button);
    bool waitForSequence (SequenceState state, int timeoutMs = 20000);

    /** Waits for done() without running the message loop, as while the message thread is busy:
        what the HID layer and the worker post meanwhile stays queued. */
    static bool waitWithoutMessages (const std::function<bool()>& done, int timeoutMs = 10000);

    /** The lock through which the worker takes the controller's replies. Held on the message
        thread, whose HID notifications still come, it stands in for a worker that is slow to
        take one. */
    juce::CriticalSection& getHandOverLock();

    /** Whether a reply waits for the worker to take it. */
    bool isReplyPending() const;

    /** The visible texts of the view, lines joined with '\n'. */
    juce::String getText() const;

    VirtualTestbed testbed;
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<MainComponent> panel;
    AlineButton* ok = nullptr;
    AlineButton* cancel = nullptr;
    juce::ComboBox* langs = nullptr;
    juce::ProgressBar* progressBar = nullptr;
};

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

    /** Builds the panel; controllers attached before this are there at start. */
    void create (MainComponent::Timeouts timeouts = { 400, 200 });
    void destroy();

    /** Attaches a controller with its faults, builds the panel, and clicks OK and Start. */
    VirtualController* startUpdate (const ControllerSpec& spec, const std::vector<std::pair<int, Fault>>& faults = {},
                                    MainComponent::Timeouts timeouts = { 400, 200 });

    void click (juce::Button* button);
    bool waitForSequence (SequenceState state, int timeoutMs = 20000);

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

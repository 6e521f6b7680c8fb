// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/HidHandler.h"
#include "VirtualController.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

/** Runs the message loop until done() holds; false after the (generous) time-out. */
bool runUntil (const std::function<bool()>& done, int timeoutMs = 20000);

/** Runs the message loop until everything posted to it so far has run. */
bool flushMessages();

/** Counts the notifications and runs a check inside each, on the message thread. */
struct RecordingHandler : HidHandler
{
    int removals = 0;
    int matchings = 0;
    int inputs = 0;
    std::function<void()> onRemoval, onMatching, onInput;

    void removalCallBack() override
    {
        ++removals;
        if (onRemoval)
            onRemoval();
    }
    void matchingCallBack() override
    {
        ++matchings;
        if (onMatching)
            onMatching();
    }
    void inputCallBack() override
    {
        ++inputs;
        if (onInput)
            onInput();
    }
};

/**
    A test on the virtual controller's testbed, with JUCE's message loop as the loop that HID
    notifications run on. It skips, before anything looks at udev or /sys, when the process runs
    without LD_PRELOAD=libumockdev-preload.so.0.
*/
class MockedHid : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** A controller of the model with this build's IDs at 1-<port>, with a bcdDevice version. */
    static ControllerSpec controller (int model, int port, int bcdVersion = 0x0100);

    std::unique_ptr<VirtualTestbed> testbed;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
};

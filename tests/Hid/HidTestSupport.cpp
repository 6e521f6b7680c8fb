// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

// Lets a test wait for notifications by driving JUCE's message loop in 5 ms slices between looks
// at a condition. The fixture puts the virtual testbed around that loop: built before it,
// destroyed after it.
bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        messageManager->runDispatchLoopUntil (5);
    }

    return true;
}

bool flushMessages()
{
    // Messages run in the order they were posted.
    auto done = std::make_shared<bool> (false);
    // The flag is shared rather than a local captured by reference: after a time-out the posted
    // message may still run, and must find it alive.
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runUntil ([done] { return *done; });
}

void MockedHid::SetUp()
{
    if (! VirtualTestbed::isPreloaded())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";

    // The testbed first: libudev must not look at anything before it exists.
    testbed = std::make_unique<VirtualTestbed>();
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void MockedHid::TearDown()
{
    juceInitialiser.reset();
    testbed.reset();
}

ControllerSpec MockedHid::controller (int model, int port, int bcdVersion)
{
    auto spec = ControllerSpec::forModel (model);
    spec.ports = { port };
    spec.bcdVersion = bcdVersion;
    return spec;
}

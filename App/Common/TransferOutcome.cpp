// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferOutcome.h"

#include <cstring>

// Goes by the reason alone, not the result: a stopped transfer keeps the reason none and so gives
// an empty text too.
juce::String TransferOutcome::describeReason() const
{
    switch (reason)
    {
        case none:
            return {};
        case sendFailed:
            return "send failed: " + juce::String::fromUTF8 (std::strerror (error));
        case noReply:
            return "no reply within " + juce::String (timeoutMs) + " ms";
        case wrongReply:
            return juce::String::formatted ("reply 0x%02X value %d", code, value);
        case removed:
            return "controller removed";
    }

    // Reached only by a value outside the enum.
    return {};
}

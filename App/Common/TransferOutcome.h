// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    How a firmware transfer ended, and where and why it failed: what the protocol knows of it,
    nothing of the program around it. The worker thread fills it in; any thread may read a copy.
*/
struct TransferOutcome
{
    enum Result
    {
        complete,
        failed,
        stopped // the program quit during the transfer
    };

    enum Reason
    {
        none,
        sendFailed, // error holds the errno
        noReply,    // timeoutMs holds the wait
        wrongReply, // code and value hold the reply
        removed
    };

    Result result = complete;
    Reason reason = none;
    int component = 0; // COMPONENT_MAIN or COMPONENT_USB; 0 before any
    int record = -1;   // the record's index in its file; -1 for the start command
    int block = -1;    // the block of that record, from 0
    int code = 0;      // the reply that ended it
    int value = 0;
    int timeoutMs = 0;
    int error = 0;
    int acknowledged[2] = { 0, 0 }; // records acknowledged in MAIN and USB

    /** "no reply within 2000 ms", "reply 0xF9 value 3", "send failed: <errno text>",
        "controller removed"; empty for a transfer that did not fail. Any thread. */
    juce::String describeReason() const;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TransferOutcome.h"
#include "UpdateFiles.h"

/**
    The firmware transfer's side of the protocol, apart from the panel, the HID layer and the
    worker thread: which report goes out next, how long to wait for its reply, how far the
    update has come, and how it ends, and why.

    The panel's worker runs it over the real HID path; tests and the fuzzer run it over scripts
    of replies.
*/
class TransferProtocol
{
public:
    static constexpr int reportLength = 32;

    /** How long to wait for the controller's reply, in milliseconds. */
    struct Timeouts
    {
        int afterStartCommand = 10000;
        int withinBlock = 2000;
    };

    using Outcome = TransferOutcome;

    /** How a report reaches the controller and its reply comes back. */
    class Transport
    {
    public:
        virtual ~Transport() = default;

        enum class Wait
        {
            reply,    // code and value hold the reply
            timedOut, // nothing came within the time-out
            removed,  // the controller went away, or came back as a new device
            stopped   // the program is quitting
        };

        /** Sends one report of reportLength bytes; false, with errno set, when it did not go out. */
        virtual bool send (const unsigned char* report) = 0;

        /** Waits for the reply to the report just sent; a timeoutMs of -1 waits without limit. */
        virtual Wait waitForReply (int timeoutMs, int& code, int& value) = 0;

        /** The share of the records acknowledged so far, from 0 to 1, before each record is sent. */
        virtual void setProgress (double progress) = 0;

        /** Where the transfer is, before each report is sent: the component, record, block and
            acknowledged counts of an outcome, for a caller that cannot wait for the real one. */
        virtual void setPosition (const Outcome&) {}
    };

    /** Sends every component with records, as the controller's replies allow. */
    static Outcome run (const UpdateFileSet& files, Transport& transport, const Timeouts& timeouts);
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

    struct Outcome;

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

    /** How a transfer ended, and where and why it failed. */
    struct Outcome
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
            removed,
            displayLost // the program quit as its X display went away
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
            "controller removed", "display lost"; empty for a transfer that did not fail. */
        juce::String describeReason() const;
    };

    /** Sends every component with records, as the controller's replies allow. */
    static Outcome run (const UpdateFileSet& files, Transport& transport, const Timeouts& timeouts);
};

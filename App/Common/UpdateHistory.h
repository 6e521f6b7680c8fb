// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TransferProtocol.h"

#include <memory>

/**
    A trail for support: one line per update attempt, written when it ends, to
    $XDG_STATE_HOME/qrx-updater/history.log (~/.local/state/qrx-updater/history.log by default)
    and to standard error. The file keeps the newest lines only.

    A line is key=value pairs separated by spaces; a value with spaces is in double quotes:

        time=2026-12-17T09:40:00Z program=1.0.1.0 model=QRX-A7 controller=1.10 update=1.23
        main_records=3 usb_records=2 result=failed component=MAIN record=2 block=1 acknowledged=3+0
        reason="no reply within 2000 ms"

    A complete update gets a second line once the controller has restarted, or the wait for it
    has ended; its attempt is the first line's time:

        time=2026-12-17T09:40:09Z program=1.0.1.0 model=QRX-A7 attempt=2026-12-17T09:40:00Z
        update=1.23 after=1.23

    The lines go to the file on a thread of their own, so that a slow or stuck disk never holds up
    the window. A history that cannot be read, a folder that is not the user's own, or a full disk
    leaves the file as it was, with a line on standard error that says why.
*/
class UpdateHistory
{
public:
    static constexpr int maxLines = 1000;

    /** No more than this is read from the end of the file: the kept lines never need more. */
    static constexpr int maxReadBytes = 1 << 20;

    struct Entry
    {
        juce::Time time;
        ModelId model = MODEL_NONE;
        int deviceVersion = -1;
        int updateVersion = -1;
        int recordCount[2] = { 0, 0 };
        TransferProtocol::Outcome outcome;
    };

    UpdateHistory();
    ~UpdateHistory();

    /** Starts the thread that writes this user's history file. */
    void initialize();

    /** Writes the attempt's line to standard error at once and to the history file soon after. */
    void record (const Entry& entry);

    /** Writes the line that says what the controller came back with after a complete update:
        its version, or -1 when it did not come back. */
    void recordAfter (const Entry& attempt, int afterVersion);

    /** Waits up to timeoutMs for the lines still to be written, then stops the thread. A disk
        that takes longer is given up, with a line on standard error; false then. */
    bool finalize (int timeoutMs);

    /** The line of one attempt, without a line break. */
    static juce::String formatLine (const Entry& entry);

    /** The second line of a complete attempt, without a line break. */
    static juce::String formatAfterLine (juce::Time time, const Entry& attempt, int afterVersion);

    /** The history file of this user; an empty file when no home can be found. */
    static juce::File getFile();

    /** Appends a line, keeping the newest maxLines, under a lock that other processes of the user
        respect. On failure the file is as it was and the result says why. */
    static juce::Result append (const juce::File& file, const juce::String& line);

private:
    struct Queue;

    void write (const juce::String& line);

    std::shared_ptr<Queue> m_queue;

    JUCE_DECLARE_NON_COPYABLE (UpdateHistory)
};

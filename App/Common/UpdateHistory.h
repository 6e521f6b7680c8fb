// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TransferProtocol.h"

/**
    A trail for support: one line per update attempt, written when it ends, to
    $XDG_STATE_HOME/qrx-updater/history.log (~/.local/state/qrx-updater/history.log by default)
    and to standard error. The file keeps the newest lines only.

    A line is key=value pairs separated by spaces; a value with spaces is in double quotes:

        time=2026-12-17T09:40:00Z program=1.0.1.0 model=QRX-A7 controller=1.10 update=1.23
        main_records=3 usb_records=2 result=failed component=MAIN record=2 block=1 acknowledged=3+0
        reason="no reply within 2000 ms"
*/
class UpdateHistory
{
public:
    static constexpr int maxLines = 1000;

    struct Entry
    {
        juce::Time time;
        ModelId model = MODEL_NONE;
        int deviceVersion = -1;
        int updateVersion = -1;
        int recordCount[2] = { 0, 0 };
        TransferProtocol::Outcome outcome;
    };

    /** The line of one attempt, without a line break. */
    static juce::String formatLine (const Entry& entry);

    /** The history file of this user; an empty file when no home can be found. */
    static juce::File getFile();

    /** Appends a line, keeping the newest maxLines; false when it could not be written. */
    static bool append (const juce::File& file, const juce::String& line);

    /** Writes the attempt's line to standard error and the history file. A file that cannot be
        written costs one more line on standard error, nothing else. */
    static void record (const Entry& entry);
};

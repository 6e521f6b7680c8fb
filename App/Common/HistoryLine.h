// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UpdateRecord.h"

/**
    The text of the update history's lines: key=value pairs separated by spaces, a value with
    spaces in double quotes.

        time=2026-12-17T09:40:00Z program=1.0.1.0 model=QRX-A7 controller=1.10 update=1.23
        main_records=3 usb_records=2 result=failed component=MAIN record=2 block=1 acknowledged=3+0
        reason="no reply within 2000 ms"

    A complete update gets a second line once the controller has restarted, or the wait for it
    has ended; its attempt is the first line's time:

        time=2026-12-17T09:40:09Z program=1.0.1.0 model=QRX-A7 attempt=2026-12-17T09:40:00Z
        update=1.23 after=1.23

    Text only, nothing written anywhere: any thread.
*/
namespace HistoryLine
{
/** The line of one attempt, without a line break. */
juce::String formatLine (const UpdateRecord& record);

/** The second line of a complete attempt, made at time, without a line break: what the controller
    came back with, its version, or -1 when it did not come back. */
juce::String formatAfterLine (juce::Time time, const UpdateRecord& attempt, int afterVersion);

/** The time in UTC to the second, as 2026-12-17T09:40:00Z. */
juce::String utcTime (juce::Time time);

/** The text in double quotes, with its double quotes and backslashes escaped by a backslash. */
juce::String quoted (const juce::String& text);
} // namespace HistoryLine

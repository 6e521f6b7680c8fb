// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/UpdateRecord.h"

#include <string>

/**
    A trail for support: one line per update attempt, written when it ends, to the history file
    (HistoryFile) and to standard error. The lines' text is HistoryLine's.

    The lines go to the file through a small process of the program's own, the writer
    (HistoryWriter), so that a
    slow or stuck disk never holds up the window, nor the program's end: a process cannot end while
    one of its threads waits on the disk, but it can leave a child behind to finish the lines. When
    the writer cannot be started, the program writes the lines itself. A
    history that cannot be read, a folder that is not the user's own, or a full disk leaves the file
    as it was, with a line on standard error that says why.

    Everything runs on the message thread.
*/
class UpdateHistory
{
public:
    UpdateHistory();
    ~UpdateHistory();

    /** Notes this user's history file; the writer starts with the first line. */
    void initialize();

    /** Writes the attempt's line to the history file and to standard error. */
    void record (const UpdateRecord& entry);

    /** Writes the line that says what the controller came back with after a complete update:
        its version, or -1 when it did not come back. */
    void recordAfter (const UpdateRecord& attempt, int afterVersion);

    /** Waits up to timeoutMs for the writer to finish the lines. A disk that takes longer is left
        to the writer, which goes on alone, with a line on standard error; false then. */
    bool finalize (int timeoutMs);

private:
    bool startWriter();
    void write (const juce::String& line);
    bool takeWriterMessages();
    void stopListening();

    juce::File m_file;
    bool m_initialized = false;
    bool m_writerFailed = false; // it could not be started, or took no line: said once
    int m_writer = -1;           // the writer's process id
    int m_writerInput = -1;      // the lines, to its standard input
    int m_writerMessages = -1;   // what it says of failures, from its standard output
    bool m_listening = false;    // the message loop reads m_writerMessages
    std::string m_messagePart;   // a message not yet whole

    JUCE_DECLARE_NON_COPYABLE (UpdateHistory)
};

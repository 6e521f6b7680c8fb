// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UpdateRecord.h"

#include <string>

/**
    A trail for support: one line per update attempt, written when it ends, to
    $XDG_STATE_HOME/qrx-updater/history.log (~/.local/state/qrx-updater/history.log by default)
    and to standard error. The file keeps the newest lines only.

    The lines' text is HistoryLine's.

    The lines go to the file through a small process of the program's own, the writer, so that a
    slow or stuck disk never holds up the window, nor the program's end: a process cannot end while
    one of its threads waits on the disk, but it can leave a child behind to finish the lines. When
    the writer cannot be started, the program writes the lines itself. A
    history that cannot be read, a folder that is not the user's own, or a full disk leaves the file
    as it was, with a line on standard error that says why.

    Everything but append runs on the message thread.
*/
class UpdateHistory
{
public:
    static constexpr int maxLines = 1000;

    /** No more than this is read from the end of the file: the kept lines never need more. */
    static constexpr int maxReadBytes = 1 << 20;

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

    /** The history file of this user; an empty file when no home can be found. */
    static juce::File getFile();

    /** Appends a line, keeping the newest maxLines, under a lock that other processes of the user
        respect; the other lines keep their bytes. On failure the file is as it was and the result
        says why. Any thread. */
    static juce::Result append (const juce::File& file, const juce::String& line);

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

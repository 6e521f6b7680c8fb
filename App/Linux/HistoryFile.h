// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    The update history's file: $XDG_STATE_HOME/qrx-updater/history.log
    (~/.local/state/qrx-updater/history.log by default), which keeps the newest lines only.

    A line goes in under a lock that the user's other processes respect, and the file is replaced
    whole by a new one renamed into its place: a full disk or a crash leaves the old history whole,
    and the other lines keep their bytes. A folder that is not the user's own, or that others may
    write in, or a link in its place, is not used; nor is a history that cannot be read. On failure
    the file is as it was and the answer says why.
*/
namespace HistoryFile
{
constexpr int maxLines = 1000;

/** No more than this is read from the end of the file: the kept lines never need more. */
constexpr int maxReadBytes = 1 << 20;

/** The history file of this user; an empty file when no home can be found. Any thread. */
juce::File getFile();

/** Appends a line and keeps the newest maxLines; an empty answer once it is in the file, or else
    why it is not. Another process's lock is waited for without end when waitForTurn says so, and
    for a few seconds otherwise. Plain bytes and system calls, nothing of JUCE's: the writer calls
    it before JUCE starts. Any thread. */
std::string appendLine (const std::string& path, const std::string& line, bool waitForTurn);

/** appendLine for the program's own threads, which give up on a lock held for long. Any thread. */
juce::Result append (const juce::File& file, const juce::String& line);
} // namespace HistoryFile

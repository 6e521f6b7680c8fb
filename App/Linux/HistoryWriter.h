// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

/**
    The update history's writer: the program itself, started again with a command line of its own,
    a process that may be left behind on a disk that hangs while the program ends. It takes one
    line at a time from its standard input, until that closes, writes each to the history file,
    and says on its standard output why a line could not be written, each reason once.

    A binary that runs the panel (the program, the tests, the benchmarks) asks isCommandLine first
    thing in main, on the main thread, and then becomes the writer: UpdateHistory starts it as
    /proc/self/exe.
*/
namespace HistoryWriter
{
/** The command line that makes the program the writer of the history file at path: an argv that
    ends in nullptr, whose strings live as long as path. Any thread. */
std::vector<const char*> commandLine (const std::string& path);

/** True when argv is the writer's command line. */
bool isCommandLine (int argc, const char* const* argv);

/** Writes the lines until its standard input closes, then ends the process: it touches nothing
    of the program's, JUCE's included. Main thread, from main, when isCommandLine says so. */
[[noreturn]] void runAndExit (const char* const* argv);
} // namespace HistoryWriter

// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <regex>

// A click that JUCE has read into Xlib's queue outside its event reader must still reach the real
// program's panel. gdb stops the program where it looks at that queue on the message thread, while
// the test clicks OK, reads the click into the queue for JUCE's connection, and lets the program go:
// nothing else comes on a still desktop to fetch the click, so the program has to wake for it itself.
namespace
{
class ReadAhead : public ProgramTest
{
};
} // namespace

TEST_F (ReadAhead, AClickInXlibsQueueReachesTheRunningProgram)
{
    constexpr int timeoutMs = 20000;
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    ProgramRun run (copy);
    ASSERT_TRUE (run.start());
    auto& program = run.getProcess();
    const auto window = run.getWindow();

    // XEventsQueued (display, QueuedAlready) is how the program looks at the queue; JUCE's own
    // calls ask for more (QueuedAfterFlush).
    const auto clickOk = "xdotool mousemove --window " + std::to_string (window) + " 330 120 click 1";
    Process gdb;
    ASSERT_TRUE (run.startDebugger (
        gdb, { "break XEventsQueued if $rsi == 0", "continue", "set $juceDisplay = $rdi", "delete", "shell " + clickOk,
               "shell sleep 0.5", "print ((int (*) (void*, int)) XEventsQueued) ($juceDisplay, 1)", "detach" }));

    const auto gdbExit = gdb.waitForExit (timeoutMs);

    if (! gdbExit.has_value())
    {
        gdb.signal (SIGKILL);
        gdb.waitForExit (timeoutMs);
    }

    ASSERT_EQ (gdbExit, std::optional<int> (0)) << "the program never looked at Xlib's queue\n" << gdb.readOutput();

    // The press and the release, at least, were read ahead and wait in the queue.
    std::smatch queued;
    const auto gdbOutput = gdb.readOutput();
    ASSERT_TRUE (std::regex_search (gdbOutput, queued, std::regex ("\\$1 = ([0-9]+)"))) << gdbOutput;
    EXPECT_GE (std::stoi (queued[1]), 2) << gdbOutput;

    EXPECT_TRUE (run.waitForView ("ready", 5000));

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

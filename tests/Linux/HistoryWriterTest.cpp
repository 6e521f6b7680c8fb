// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/HistoryWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The test binary answers as the history's writer, as the program does: the panel's tests start it
// as /proc/self/exe.
namespace
{
// Runs the test binary again as a separate writer process, feeds it lines through a pipe on stdin,
// and gathers its stdout and exit status into one result. The tests then compare that result, and
// the log file left on disk, with what the given path should lead to.
struct WriterRun
{
    // Stays -1 when a pipe or the spawn fails, so a check for 0 also catches a writer that never
    // ran.
    int status = -1;
    std::string output;
};

WriterRun runWriter (const std::string& path, const std::string& input)
{
    WriterRun run;
    int lines[2] = { -1, -1 }, output[2] = { -1, -1 };

    // Close-on-exec leaves the child only the two dup2 copies; if it inherited the write end of
    // lines, its stdin would never reach end of file.
    if (pipe2 (lines, O_CLOEXEC) != 0 || pipe2 (output, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, lines[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    const auto argv = HistoryWriter::commandLine (path);
    pid_t writer = -1;
    const int started =
        posix_spawn (&writer, "/proc/self/exe", &actions, nullptr, const_cast<char* const*> (argv.data()), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (lines[0]);
    // While this copy of the write end is open, the read loop below cannot see end of file.
    close (output[1]);

    if (started == 0)
    {
        EXPECT_EQ (write (lines[1], input.data(), input.size()), (ssize_t) input.size());
    }

    // Ends the writer's input, and must come before the wait for its output to end.
    close (lines[1]);
    char buffer[1024];

    for (ssize_t count; (count = read (output[0], buffer, sizeof (buffer))) > 0;)
        run.output.append (buffer, (size_t) count);

    close (output[0]);

    // A death by signal maps above 128: SIGKILL (9) gives 137.
    if (started == 0 && waitpid (writer, &run.status, 0) == writer)
        run.status = WIFEXITED (run.status) ? WEXITSTATUS (run.status) : 128 + WTERMSIG (run.status);

    return run;
}
} // namespace

TEST (HistoryWriterOfATestBinary, WritesEachLineItIsGiven)
{
    juce::TemporaryFile state;
    ASSERT_TRUE (state.getFile().createDirectory().wasOk());
    // Only the outer folder exists so far; qrx-updater is left for the writer to make.
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");

    const auto run = runWriter (history.getFullPathName().toStdString(), "first line\nsecond line\n");

    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (history.loadFileAsString(), "first line\nsecond line\n");
    state.getFile().deleteRecursively();
}

TEST (HistoryWriterOfATestBinary, SaysEachReasonOnce)
{
    // Its folder would have to be made inside a file.
    juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("not a folder"));
    const auto path = blocker.getFile().getChildFile ("qrx-updater/history.log").getFullPathName().toStdString();

    const auto run = runWriter (path, "first line\nsecond line\n");

    EXPECT_EQ (run.status, 0) << run.output;
    const auto reason = "cannot write the update history to " + path + ": cannot open the folder "
                        + path.substr (0, path.rfind ('/')) + ": Not a directory\n";
    // Two lines went in, yet the reason is expected a single time.
    EXPECT_EQ (run.output, reason);
}

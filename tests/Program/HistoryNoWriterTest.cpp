// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

// The real program under a limit on its processes, as a user slice's TasksMax sets one: the
// history's writer cannot be started, and the line reaches the file all the same.
namespace
{
constexpr int timeoutMs = 20000;

// A shell command without the test's preloaded libraries: umockdev's would take /sys for its own
// testbed's. Its output, or nullopt when it failed.
std::optional<std::string> runShell (const std::string& command)
{
    Process shell;

    if (! shell.start ({ "/bin/sh", "-c", command }, { { "LD_PRELOAD", std::nullopt } })
        || shell.finish (timeoutMs) != std::optional<int> (0))
        return std::nullopt;

    return shell.readOutput();
}

/** A control group of the pids controller (cgroup v1 or v2) of the test's own, removed with it. */
class TaskLimit
{
public:
    TaskLimit()
    {
        const auto name = "qrx-tasks-" + std::to_string (getpid());

        // Under cgroup v2 the controller must be enabled for the root's children.
        const auto made =
            runShell ("if [ -d /sys/fs/cgroup/pids ]; then base=/sys/fs/cgroup/pids; "
                      "elif grep -qw pids /sys/fs/cgroup/cgroup.subtree_control; then base=/sys/fs/cgroup; "
                      "else exit 1; fi; mkdir \"$base/"
                      + name + "\" && printf %s \"$base/" + name + "\"");
        m_folder = made.value_or ("");
    }

    ~TaskLimit()
    {
        if (! m_folder.empty())
            pollUntil (timeoutMs, [this] { return runShell ("rmdir '" + m_folder + "'").has_value(); });
    }

    bool isValid() const
    {
        return ! m_folder.empty();
    }

    /** Moves the process, all its threads, into the group, and lets it start no task more: the
        limit lies below what it has, so that a thread that ends leaves no room either. */
    bool holdAtItsTasks (int pid) const
    {
        return runShell ("cd '" + m_folder + "' && echo " + std::to_string (pid)
                         + " > cgroup.procs && echo 1 > pids.max")
            .has_value();
    }

private:
    std::string m_folder;
};

class HistoryWithoutItsWriter : public ProgramTest
{
};
} // namespace

TEST_F (HistoryWithoutItsWriter, TheProgramWritesTheLineItself)
{
    TaskLimit limit;

    if (! limit.isValid())
        GTEST_SKIP() << "needs a pids control group of its own (root, and the pids controller)";

    auto* controller = testbed->attach (ControllerSpec::forModel (1));
    ASSERT_NE (controller, nullptr);

    // The first record is never answered: the worker waits, every thread of the program up.
    controller->addFault (2, { Fault::silence });

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    // A sanitizer's leak check at the end runs in a task of its own, which the limit refuses.
    ProgramRun::Options options;
    const char* sanitizerOptions = std::getenv ("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string (sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0";

    ProgramRun run (copy);
    ASSERT_TRUE (run.start (options));
    auto& program = run.getProcess();

    // The right-hand button: OK, then Start.
    ASSERT_TRUE (run.bringTo ("ready"));
    ASSERT_TRUE (run.clickRightButton());
    ASSERT_TRUE (pollUntil (timeoutMs, [&] { return controller->getReportCount() == 2; })) << program.readOutput();

    ASSERT_TRUE (limit.holdAtItsTasks (program.getPid()));
    program.signal (SIGINT);

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (3)) << program.readOutput();
    const auto output = program.readOutput();
    EXPECT_NE (output.find ("cannot start the update history's writer"), std::string::npos) << output;

    const auto history = copy.readHistory();
    EXPECT_NE (history.find (" result=quit "), std::string::npos) << history << "\nprogram:\n" << output;
}

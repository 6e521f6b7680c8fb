// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualController.h"
#include "support/ProgramCopy.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// The real program under a limit on its processes, as a user slice's TasksMax sets one: the
// history's writer cannot be started, and the line reaches the file all the same.
namespace
{
constexpr int timeoutMs = 20000;

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

template <typename Predicate>
bool waitUntil (Predicate&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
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
            waitUntil ([this] { return runShell ("rmdir '" + m_folder + "'").has_value(); });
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
} // namespace

TEST (HistoryWithoutItsWriter, TheProgramWritesTheLineItself)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    TaskLimit limit;

    if (! limit.isValid())
        GTEST_SKIP() << "needs a pids control group of its own (root, and the pids controller)";

    ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
    VirtualTestbed testbed;
    auto* controller = testbed.attach (ControllerSpec::forModel (1));
    ASSERT_NE (controller, nullptr);

    // The first record is never answered: the worker waits, every thread of the program up.
    controller->addFault (2, { Fault::silence });

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    X11Probe probe;
    ASSERT_TRUE (probe.isOpen());

    // A sanitizer's leak check at the end runs in a task of its own, which the limit refuses.
    auto environment = copy.getEnvironment();
    const char* sanitizerOptions = std::getenv ("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string (sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0";

    Process program;
    ASSERT_TRUE (program.start ({ copy.getProgram() }, environment));
    const auto window = probe.waitForWindow (programTitle, program.getPid(), timeoutMs);
    ASSERT_TRUE (window.has_value()) << program.readOutput();
    ASSERT_TRUE (waitForProgramView ("language", timeoutMs)) << program.readOutput();

    // The right-hand button: OK, then Start.
    ASSERT_TRUE (probe.click (*window, 330, 120));
    ASSERT_TRUE (waitForProgramView ("ready", timeoutMs)) << program.readOutput();
    ASSERT_TRUE (probe.click (*window, 330, 120));
    ASSERT_TRUE (waitUntil ([&] { return controller->getReportCount() == 2; })) << program.readOutput();

    ASSERT_TRUE (limit.holdAtItsTasks (program.getPid()));
    program.signal (SIGINT);

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (3)) << program.readOutput();
    const auto output = program.readOutput();
    EXPECT_NE (output.find ("cannot start the update history's writer"), std::string::npos) << output;

    const auto history = readFile (copy.getStateFolder() + "/qrx-updater/history.log");
    EXPECT_NE (history.find (" result=quit "), std::string::npos) << history << "\nprogram:\n" << output;
}

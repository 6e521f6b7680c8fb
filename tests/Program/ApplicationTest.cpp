// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

// These run the real program under the test command's X server and window manager.
namespace
{
const std::string programPath = QRX_PROGRAM_PATH;
// The window's title is the program's name in the user's language: English here.
const std::string title = "Updater Program";
// A runtime folder of its own keeps its single-instance lock apart from other tests' programs.
const ProgramCopy privateRuntime (0);
const Process::Environment english = privateRuntime.getEnvironment();
constexpr int startTimeoutMs = 20000;
// The build's program has no update files beside it: its exit status says that they are not valid.
constexpr int filesNotValid = 4;
constexpr unsigned long motifFunctionResize = 1ul << 1;
constexpr unsigned long motifFunctionClose = 1ul << 5;

// The build's program itself, in the private runtime folder.
ProgramRun::Options buildsProgram()
{
    ProgramRun::Options options;
    options.command = { programPath };
    options.title = title;
    return options;
}

class RunningProgram : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE (run.start (buildsProgram()));
        window = run.getWindow();
    }

    void TearDown() override
    {
        if (program.isRunning())
        {
            // Ctrl+C is the desktop's quit command for a JUCE program on Linux.
            program.signal (SIGINT);
            EXPECT_EQ (program.finish (startTimeoutMs), std::optional<int> (filesNotValid)) << program.readOutput();
        }
    }

    ProgramRun run{ privateRuntime };
    X11Probe& probe = run.getProbe();
    Process& program = run.getProcess();
    unsigned long window = 0;
};

class Activation : public ProgramTest
{
};
} // namespace

TEST (Application, WithoutDisplayItSaysSoAndFails)
{
    Process program;
    ASSERT_TRUE (program.start ({ programPath }, { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } }));

    EXPECT_EQ (program.finish (startTimeoutMs), std::optional<int> (1));
    EXPECT_NE (program.readOutput().find ("cannot open the X display"), std::string::npos) << program.readOutput();
}

TEST_F (RunningProgram, WindowIsFixedAlwaysOnTopAndTheDesktopMayCloseIt)
{
    EXPECT_EQ (probe.getTitle (window), title);
    EXPECT_TRUE (probe.hasState (window, "_NET_WM_STATE_ABOVE"));

    // No resizing; closing is the desktop's quit command, which a window manager offers only to a
    // window that allows it (Alt+F4, the window menu, the taskbar).
    const auto functions = probe.getMotifFunctions (window);
    ASSERT_TRUE (functions.has_value());
    EXPECT_EQ (*functions & motifFunctionResize, 0u);
    EXPECT_NE (*functions & motifFunctionClose, 0u);

    const auto actions = probe.getAllowedActions (window);
    EXPECT_EQ (std::count (actions.begin(), actions.end(), "_NET_WM_ACTION_RESIZE"), 0);
    EXPECT_EQ (std::count (actions.begin(), actions.end(), "_NET_WM_ACTION_MOVE"), 1);
    EXPECT_EQ (std::count (actions.begin(), actions.end(), "_NET_WM_ACTION_CLOSE"), 1);
}

TEST_F (RunningProgram, QuitCommandEndsItCleanly)
{
    program.signal (SIGINT);
    EXPECT_EQ (program.finish (startTimeoutMs), std::optional<int> (filesNotValid)) << program.readOutput();
}

TEST_F (RunningProgram, SecondLaunchRaisesTheFirstWindowAndEnds)
{
    const auto other = probe.openOtherWindow ("another program");
    ASSERT_TRUE (probe.waitForActiveWindow (other, startTimeoutMs));

    Process second;
    ASSERT_TRUE (second.start ({ programPath }, english));
    EXPECT_EQ (second.finish (startTimeoutMs), std::optional<int> (0)) << second.readOutput();

    EXPECT_TRUE (probe.waitForActiveWindow (window, startTimeoutMs));
    EXPECT_TRUE (program.isRunning());
}

// A desktop's focus-stealing prevention weighs a request for the focus by its time: the program's
// requests carry the X server's time, and a launch's own from its startup id, which goes on to the
// running window, and whose startup notification ends.
TEST_F (Activation, EveryRequestForTheFocusCarriesARealTime)
{
    ProgramRun run (privateRuntime);
    auto& probe = run.getProbe();
    ASSERT_TRUE (probe.isOpen());
    probe.watchManagedWindows();

    ASSERT_TRUE (run.start (buildsProgram()));
    auto& program = run.getProcess();
    const auto window = run.getWindow();

    const auto atStart = probe.getActivationRequests();
    ASSERT_FALSE (atStart.empty());

    for (const auto& request : atStart)
    {
        EXPECT_EQ (request.window, window);
        EXPECT_NE (request.time, 0u);
    }

    const auto launchTime = std::to_string (atStart.back().time + 1);
    const auto startupId = "qrx-test-launch \"2\"_TIME" + launchTime;
    auto withId = english;
    withId["DESKTOP_STARTUP_ID"] = startupId;

    Process second;
    ASSERT_TRUE (second.start ({ programPath }, withId));
    EXPECT_EQ (second.finish (startTimeoutMs), std::optional<int> (0)) << second.readOutput();

    pollUntil (
        startTimeoutMs, [&] { return probe.getActivationRequests().size() != atStart.size(); }, 50);

    const auto requests = probe.getActivationRequests();
    ASSERT_GT (requests.size(), atStart.size());
    EXPECT_EQ (requests.back().window, window);
    EXPECT_EQ (std::to_string (requests.back().time), launchTime);
    EXPECT_EQ (probe.getCardinal (window, "_NET_WM_USER_TIME"), std::optional<unsigned long> (requests.back().time));

    const auto id = probe.getTextProperty (window, "_NET_STARTUP_ID");
    ASSERT_TRUE (id.has_value());
    EXPECT_EQ (id->bytes, startupId);

    const auto messages = probe.getStartupMessages();
    EXPECT_EQ (std::count (messages.begin(), messages.end(),
                           "remove: ID=\"qrx-test-launch \\\"2\\\"_TIME" + launchTime + "\""),
               1)
        << (messages.empty() ? std::string ("no message") : messages.back());

    program.signal (SIGINT);
    EXPECT_EQ (program.finish (startTimeoutMs), std::optional<int> (filesNotValid)) << program.readOutput();
}

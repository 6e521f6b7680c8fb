// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualController.h"
#include "support/Process.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

// These run the real program under the test command's X server and window manager.
namespace
{
const std::string programPath = QRX_PROGRAM_PATH;
// The window's title is the program's name in the user's language: English here.
const std::string title = "Updater Program";
const Process::Environment english{ { "LANGUAGE", std::nullopt },
                                    { "LC_ALL", std::nullopt },
                                    { "LC_MESSAGES", std::nullopt },
                                    { "LANG", "C" } };
constexpr int startTimeoutMs = 20000;
constexpr unsigned long motifFunctionResize = 1ul << 1;
constexpr unsigned long motifFunctionClose = 1ul << 5;

class RunningProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display with a window manager";

        // The program looks for controllers: on a testbed of its own, never on this machine's USB.
        ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
        testbed = std::make_unique<VirtualTestbed>();

        ASSERT_TRUE (probe.isOpen());
        ASSERT_TRUE (program.start ({ programPath }, english));
        window = probe.waitForWindow (title, startTimeoutMs);
        ASSERT_TRUE (window.has_value()) << program.readOutput();
    }

    void TearDown() override
    {
        if (program.isRunning())
        {
            // Ctrl+C is the desktop's quit command for a JUCE program on Linux.
            program.signal (SIGINT);
            EXPECT_EQ (program.waitForExit (startTimeoutMs), std::optional<int> (0)) << program.readOutput();
        }
    }

    std::unique_ptr<VirtualTestbed> testbed;
    X11Probe probe;
    Process program;
    std::optional<unsigned long> window;
};
} // namespace

TEST (Application, WithoutDisplayItSaysSoAndFails)
{
    Process program;
    ASSERT_TRUE (program.start ({ programPath }, { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } }));

    EXPECT_EQ (program.waitForExit (startTimeoutMs), std::optional<int> (1));
    EXPECT_NE (program.readOutput().find ("cannot open the X display"), std::string::npos) << program.readOutput();
}

TEST_F (RunningProgram, WindowIsFixedAlwaysOnTopWithoutCloseButton)
{
    EXPECT_EQ (probe.getTitle (*window), title);
    EXPECT_TRUE (probe.hasState (*window, "_NET_WM_STATE_ABOVE"));

    // The program asks for neither resizing nor closing; openbox always keeps its own close
    // button (which does nothing here), but takes resizing away.
    const auto functions = probe.getMotifFunctions (*window);
    ASSERT_TRUE (functions.has_value());
    EXPECT_EQ (*functions & motifFunctionResize, 0u);
    EXPECT_EQ (*functions & motifFunctionClose, 0u);

    const auto actions = probe.getAllowedActions (*window);
    EXPECT_EQ (std::count (actions.begin(), actions.end(), "_NET_WM_ACTION_RESIZE"), 0);
    EXPECT_EQ (std::count (actions.begin(), actions.end(), "_NET_WM_ACTION_MOVE"), 1);
}

TEST_F (RunningProgram, QuitCommandEndsItCleanly)
{
    program.signal (SIGINT);
    EXPECT_EQ (program.waitForExit (startTimeoutMs), std::optional<int> (0)) << program.readOutput();
}

TEST_F (RunningProgram, SecondLaunchRaisesTheFirstWindowAndEnds)
{
    const auto other = probe.openOtherWindow ("another program");
    ASSERT_TRUE (probe.waitForActiveWindow (other, startTimeoutMs));

    Process second;
    ASSERT_TRUE (second.start ({ programPath }, english));
    EXPECT_EQ (second.waitForExit (startTimeoutMs), std::optional<int> (0)) << second.readOutput();

    EXPECT_TRUE (probe.waitForActiveWindow (*window, startTimeoutMs));
    EXPECT_TRUE (program.isRunning());
}

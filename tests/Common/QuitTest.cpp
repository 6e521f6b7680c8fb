// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualController.h"
#include "support/ProgramCopy.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>

// The window manager's close request and the signals of a logout or shutdown end the real program
// through its orderly quit, in every view: never the signal itself.
namespace
{
constexpr int timeoutMs = 20000;

// The controller answers the start command and the first block's records but not the block's
// last one: the worker then waits for it without a time limit, the transfer under way.
constexpr int blockSize = 16;
constexpr int silentReport = 1 + blockSize;

enum class Quit
{
    closeRequest,
    terminate,
    hangUp
};

struct QuitCase
{
    const char* name;
    const char* view; // language, ready or updating
    Quit quit;
    int exitStatus;
};

const QuitCase quitCases[] = {
    { "LanguageCloseRequest", "language", Quit::closeRequest, 0 },
    { "LanguageTerminate", "language", Quit::terminate, 0 },
    { "ReadyCloseRequest", "ready", Quit::closeRequest, 0 },
    { "ReadyTerminate", "ready", Quit::terminate, 0 },
    { "ReadyHangUp", "ready", Quit::hangUp, 0 },
    // An update that is cut short is one that failed.
    { "UpdatingCloseRequest", "updating", Quit::closeRequest, 3 },
    { "UpdatingTerminate", "updating", Quit::terminate, 3 },
};

void PrintTo (const QuitCase& quitCase, std::ostream* stream)
{
    *stream << quitCase.name;
}

class QuitFromEveryView : public ::testing::TestWithParam<QuitCase>
{
};
} // namespace

TEST_P (QuitFromEveryView, EndsThroughTheOrderlyQuit)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
    VirtualTestbed testbed;
    auto spec = ControllerSpec::forModel (1);
    spec.blockSize = blockSize;
    auto* controller = testbed.attach (spec);
    ASSERT_NE (controller, nullptr);
    controller->addFault (silentReport, { Fault::silence });

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    X11Probe probe;
    ASSERT_TRUE (probe.isOpen());

    Process program;
    ASSERT_TRUE (program.start ({ copy.getProgram() }, copy.getEnvironment()));
    const auto window = probe.waitForWindow (programTitle, timeoutMs);
    ASSERT_TRUE (window.has_value()) << program.readOutput();
    ASSERT_TRUE (waitForProgramView ("language", timeoutMs));

    const std::string view = GetParam().view;

    if (view != "language")
    {
        // The right-hand button: OK on the language screen, then Start.
        ASSERT_TRUE (probe.click (*window, 330, 120));
        ASSERT_TRUE (waitForProgramView ("ready", timeoutMs)) << program.readOutput();
    }

    if (view == "updating")
    {
        ASSERT_TRUE (probe.click (*window, 330, 120));

        for (int waited = 0; controller->getReportCount() < silentReport && waited < timeoutMs; waited += 20)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        ASSERT_EQ (controller->getReportCount(), silentReport) << program.readOutput();
    }

    switch (GetParam().quit)
    {
        case Quit::closeRequest:
            probe.requestClose (*window);
            break;
        case Quit::terminate:
            program.signal (SIGTERM);
            break;
        case Quit::hangUp:
            program.signal (SIGHUP);
            break;
    }

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (GetParam().exitStatus)) << program.readOutput();

    // The worker has ended before the program did: nothing was sent after the report that went
    // unanswered.
    if (view == "updating")
    {
        EXPECT_EQ (controller->getReportCount(), silentReport);
    }
}

INSTANTIATE_TEST_SUITE_P (Views, QuitFromEveryView, ::testing::ValuesIn (quitCases),
                          [] (const auto& info) { return std::string (info.param.name); });

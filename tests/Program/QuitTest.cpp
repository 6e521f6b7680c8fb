// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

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

class QuitFromEveryView : public ProgramTest, public ::testing::WithParamInterface<QuitCase>
{
};
} // namespace

TEST_P (QuitFromEveryView, EndsThroughTheOrderlyQuit)
{
    auto spec = ControllerSpec::forModel (1);
    spec.blockSize = blockSize;
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);
    controller->addFault (silentReport, { Fault::silence });

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    ProgramRun run (copy);
    ASSERT_TRUE (run.start());
    auto& program = run.getProcess();

    const std::string view = GetParam().view;

    // The right-hand button: OK on the language screen, then Start.
    if (view != "language")
    {
        ASSERT_TRUE (run.bringTo ("ready"));
    }

    if (view == "updating")
    {
        ASSERT_TRUE (run.clickRightButton());
        pollUntil (timeoutMs, [&] { return controller->getReportCount() >= silentReport; });
        ASSERT_EQ (controller->getReportCount(), silentReport) << program.readOutput();
    }

    switch (GetParam().quit)
    {
        case Quit::closeRequest:
            run.getProbe().requestClose (run.getWindow());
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

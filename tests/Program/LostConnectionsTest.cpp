// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <unistd.h>
#include <vector>

// The real program when what it talks to goes away under it: the X server (a crash, a lost remote
// connection) or the reader of its output (`qrx-updater 2>&1 | tee log`, whose tee a Ctrl+C ends
// first). Either way the run ends with the exit status it says, and an update attempt keeps its
// line in the history.
namespace
{
constexpr int timeoutMs = 20000;

// The controller answers the start command and the first block's records but not the block's
// last one: the worker then waits for it without a time limit, the transfer under way.
constexpr int blockSize = 16;
constexpr int silentReport = 1 + blockSize;

/**
    An X server (Xvfb) with a window manager (openbox) of the test's own, so that the test can take
    the server away. While it lives, DISPLAY names it, for the probe, xdotool and qrx-screen. Both
    end with the test: with this object, or through setpriv's parent-death signal when the test
    dies first.
*/
class OwnDisplay
{
public:
    OwnDisplay()
    {
        if (const char* display = std::getenv ("DISPLAY"))
            m_previous = display;
    }

    ~OwnDisplay()
    {
        if (m_previous)
            setenv ("DISPLAY", m_previous->c_str(), 1);
        else
            unsetenv ("DISPLAY");
    }

    /** Starts the server and the window manager, and waits until windows are managed. */
    bool start()
    {
        // The server picks a free display itself and writes its number to its standard output.
        int number[2];

        if (pipe2 (number, O_CLOEXEC) != 0)
            return false;

        Process::Options options;
        options.standardOutput = number[1];
        const bool started = m_server.start ({ "/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/Xvfb",
                                               "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" },
                                             withoutPreloads, options);
        close (number[1]);
        const auto name = started ? readLine (number[0]) : std::string();
        close (number[0]);

        if (name.empty())
            return false;

        m_name = ":" + name;
        setenv ("DISPLAY", m_name.c_str(), 1);

        return m_windowManager.start (
                   { "/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/openbox", "--sm-disable" },
                   withoutPreloads)
               && pollUntil (timeoutMs, [this] { return hasWindowManager() || ! m_windowManager.isRunning(); })
               && m_windowManager.isRunning();
    }

    int getServerPid() const noexcept
    {
        return m_server.getPid();
    }

    /** Takes the server away at once, as a crash does: no client is told. */
    void kill()
    {
        m_server.signal (SIGKILL);
        m_server.waitForExit (5000);
    }

    std::string describe() const
    {
        return "X server " + m_name + ":\n" + m_server.readOutput() + "window manager:\n"
               + m_windowManager.readOutput();
    }

private:
    static std::string readLine (int fd)
    {
        std::string line;
        char c = 0;
        pollfd wait{ fd, POLLIN, 0 };

        while (poll (&wait, 1, timeoutMs) == 1 && read (fd, &c, 1) == 1 && c != '\n')
            line += c;

        return c == '\n' ? line : std::string();
    }

    static bool hasWindowManager()
    {
        Process xprop;
        return xprop.start ({ "/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, withoutPreloads)
               && xprop.finish (10000) == std::optional<int> (0)
               && xprop.readOutput().find ("window id") != std::string::npos;
    }

    // The desktop's programs run as a user's do, without the test's preloaded libraries (umockdev's,
    // and the sanitizers', whose leak check would end the X server's keymap compiler).
    inline static const Process::Environment withoutPreloads{ { "LD_PRELOAD", std::nullopt } };

    std::optional<std::string> m_previous;
    std::string m_name;
    Process m_server;
    Process m_windowManager;

    OwnDisplay (const OwnDisplay&) = delete;
    OwnDisplay& operator= (const OwnDisplay&) = delete;
};

/** The program on a display of the test's own, which the test takes away, with a controller whose
    update stops at the silent report when that report gets a fault. */
class OnItsOwnDisplay : public ProgramTest
{
protected:
    OnItsOwnDisplay()
        : ProgramTest (Display::itsOwn)
    {
    }

    /** Attaches the controller, starts the display and the program, and leads it to the view. */
    void startAndBringTo (const std::string& view, std::optional<Fault> atSilentReport)
    {
        auto spec = ControllerSpec::forModel (1);
        spec.blockSize = blockSize;
        controller = testbed->attach (spec);
        ASSERT_NE (controller, nullptr);

        if (atSilentReport)
            controller->addFault (silentReport, *atSilentReport);

        ASSERT_TRUE (copy.isValid());
        ASSERT_TRUE (display.start()) << display.describe();

        ProgramRun::Options options;
        options.untilItEnds = true;
        ASSERT_TRUE (run.start (options));
        ASSERT_TRUE (run.bringTo (view));
    }

    VirtualController* controller = nullptr;
    ProgramCopy copy;
    OwnDisplay display;
    ProgramRun run{ copy };
    Process& program = run.getProcess();
};

//==============================================================================
struct DisplayLostCase
{
    const char* name;
    const char* view; // ready or updating
    int exitStatus;
    int stallMs = 0; // the silent report's write does not return for this long, else it is not answered
};

// Where the update was stopped: in the silent report, the first block's last record.
const char* const stoppedAt = " component=MAIN record=15 block=0 acknowledged=15+0 ";

const DisplayLostCase displayLostCases[] = {
    // No display: the status that says so.
    { "Ready", "ready", 1 },
    // An update that is cut short is one that failed.
    { "Updating", "updating", 3 },
    // The worker is inside a write that outlasts the program's wait for it: the line says where it
    // last was, all the same.
    { "UpdatingInAStalledWrite", "updating", 3, 8000 },
};

void PrintTo (const DisplayLostCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class DisplayLost : public OnItsOwnDisplay, public ::testing::WithParamInterface<DisplayLostCase>
{
};
} // namespace

TEST_P (DisplayLost, EndsWithItsStatusAndSaysWhy)
{
    const auto& c = GetParam();

    // The right-hand button: OK on the language screen, then Start.
    ASSERT_NO_FATAL_FAILURE (
        startAndBringTo ("ready", c.stallMs > 0 ? Fault{ Fault::stall, c.stallMs } : Fault{ Fault::silence }));

    const std::string view = c.view;

    if (view == "updating")
    {
        ASSERT_TRUE (run.clickRightButton());
        ASSERT_TRUE (pollUntil (timeoutMs, [&] { return controller->getReportCount() == silentReport; }))
            << program.readOutput();
    }

    // The probe's connection goes before the server does.
    run.closeProbe();
    const auto reportsBefore = controller->getReportCount();
    const auto outputBefore = program.readOutput().size();
    display.kill();

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.exitStatus)) << program.readOutput();
    EXPECT_EQ (controller->getReportCount(), reportsBefore);

    const auto said = program.readOutput().substr (outputBefore);
    const auto history = copy.readHistory();

    if (view == "updating")
    {
        EXPECT_NE (history.find (" result=quit "), std::string::npos) << history;
        EXPECT_NE (history.find (" reason=\"display lost\""), std::string::npos) << history;
        EXPECT_NE (history.find (stoppedAt), std::string::npos) << history;
        EXPECT_EQ (std::count (history.begin(), history.end(), '\n'), 1) << history;
        EXPECT_NE (said.find (history), std::string::npos) << said;
    }
    else
    {
        EXPECT_EQ (history, "");
        EXPECT_NE (said.find ("display"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P (Views, DisplayLost, ::testing::ValuesIn (displayLostCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The server goes while the program is in the middle of something that talks to it: gdb stops
// the program there while the server is killed.
namespace
{
struct MidwayCase
{
    const char* name;
    const char* breakpoint; // where the program is stopped
    bool completes;         // the update runs to its end before the last click, else it stalls
    int exitStatus;
    std::vector<const char*> history; // what its lines say
};

const MidwayCase midwayCases[] = {
    // Start: the panel applies the worker's first state, the updating view, half rebuilt.
    { "ApplyingTheUpdatingView",
      "MainComponent::updateCtrl",
      false,
      3,
      { " result=quit ", " reason=\"display lost\"" } },
    // Close after a complete update: the window is being taken down, the status already decided.
    { "ClosingAfterTheUpdate", "MainComponent::~MainComponent", true, 0, { " result=complete ", " after=none" } },
};

void PrintTo (const MidwayCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class DisplayLostMidway : public OnItsOwnDisplay, public ::testing::WithParamInterface<MidwayCase>
{
};
} // namespace

TEST_P (DisplayLostMidway, EndsWithItsStatusAndSaysWhy)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (
        startAndBringTo (c.completes ? "complete" : "ready",
                         c.completes ? std::nullopt : std::optional<Fault> (Fault{ Fault::silence })));

    const auto killServer = "kill -KILL " + std::to_string (display.getServerPid());
    Process gdb;
    ASSERT_TRUE (run.startDebugger (gdb, { std::string ("break ") + c.breakpoint, "continue", "delete",
                                           "shell sleep 0.5", "shell " + killServer, "shell sleep 0.5", "detach" }));

    // The program stays stopped from the attach until the breakpoint is in.
    ASSERT_TRUE (pollUntil (timeoutMs, [&] { return gdb.readOutput().find ("Breakpoint 1 at") != std::string::npos; }))
        << gdb.readOutput();

    // Start, or Close; the probe's connection goes before the server does.
    ASSERT_TRUE (run.clickRightButton());
    run.closeProbe();

    ASSERT_EQ (gdb.finish (timeoutMs), std::optional<int> (0)) << gdb.readOutput();
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.exitStatus)) << program.readOutput();

    const auto history = copy.readHistory();

    for (const auto* said : c.history)
        EXPECT_NE (history.find (said), std::string::npos) << said << " is not in:\n" << history;
}

INSTANTIATE_TEST_SUITE_P (Places, DisplayLostMidway, ::testing::ValuesIn (midwayCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
enum class ReaderGone
{
    beforeStart,
    onReadyView
};

struct ReaderGoneCase
{
    const char* name;
    ReaderGone readerGone;
    bool interrupted; // Ctrl+C during the update, else it runs to its end
    int exitStatus;
    const char* result;
};

const ReaderGoneCase readerGoneCases[] = {
    { "BeforeStart", ReaderGone::beforeStart, false, 0, "complete" },
    // What the program wrote at start lies in the pipe; what it writes from now on meets no reader.
    { "OnReadyView", ReaderGone::onReadyView, false, 0, "complete" },
    { "OnReadyViewThenInterrupted", ReaderGone::onReadyView, true, 3, "quit" },
};

void PrintTo (const ReaderGoneCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class OutputReaderGone : public ProgramTest, public ::testing::WithParamInterface<ReaderGoneCase>
{
};
} // namespace

TEST_P (OutputReaderGone, KeepsTheHistoryLine)
{
    const auto& c = GetParam();

    auto spec = ControllerSpec::forModel (1);
    spec.blockSize = blockSize;
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);

    if (c.interrupted)
        controller->addFault (silentReport, { Fault::silence });

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());

    // Standard output and error both into one pipe, as `2>&1 |` gives them, started as a shell
    // starts a command.
    int output[2];
    ASSERT_EQ (pipe2 (output, O_CLOEXEC), 0);
    ProgramRun::Options options;
    options.process.standardOutput = output[1];
    options.process.standardError = output[1];
    options.process.defaultSigpipe = true;
    options.untilItEnds = true;

    if (c.readerGone == ReaderGone::beforeStart)
        close (output[0]);

    ProgramRun run (copy);
    const auto started = run.start (options);
    close (output[1]);
    ASSERT_TRUE (started);
    auto& program = run.getProcess();
    ASSERT_TRUE (run.bringTo ("ready"));

    if (c.readerGone == ReaderGone::onReadyView)
        close (output[0]);

    // Start; each step waits for the program's end too, which the closed pipe may bring.
    ASSERT_TRUE (run.clickRightButton());

    if (c.interrupted)
    {
        pollUntil (timeoutMs, [&] { return controller->getReportCount() == silentReport || ! program.isRunning(); });
        program.signal (SIGINT);
    }
    else
    {
        pollUntil (timeoutMs, [&] { return getProgramView() == "complete" || ! program.isRunning(); });

        // Close, the final view's one button.
        if (program.isRunning())
            run.clickRightButton();
    }

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.exitStatus)) << controller->describe();
    const auto history = copy.readHistory();
    EXPECT_NE (history.find (std::string (" result=") + c.result + " "), std::string::npos) << history;
}

INSTANTIATE_TEST_SUITE_P (Runs, OutputReaderGone, ::testing::ValuesIn (readerGoneCases),
                          [] (const auto& info) { return std::string (info.param.name); });

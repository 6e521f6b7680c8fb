// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"
#include "support/UpdFile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

// The real program on the desktop that the test command runs it on (tools/with-desktop.sh: openbox,
// GNOME Shell or KWin, on X11 or on Wayland through Xwayland), used as a user would: where its window
// opens, an update through clicks and through keys, the desktop's own ways to close it, a second
// launch.
namespace
{
constexpr int timeoutMs = 20000;
constexpr int mainRecords = 40;
constexpr int usbRecords = 12;

// A close request ends the program within this time, as a user would expect of a window.
constexpr int closeTimeoutMs = 5000;

// How long a new window stays where it settled before the scenarios click it, as a user sees it.
constexpr int settledMs = 500;

// The controller answers the start command and the first block but not the block's last record:
// the transfer is then under way without end.
constexpr int blockSize = 16;
constexpr int silentReport = 1 + blockSize;

std::string getDesktop()
{
    const char* desktop = std::getenv ("QRX_DESKTOP");
    return desktop != nullptr ? desktop : "openbox";
}

int getScale()
{
    const char* scale = std::getenv ("QRX_DESKTOP_SCALE");
    return scale != nullptr && std::string (scale) == "2" ? 2 : 1;
}

// Runs a command of the desktop's (wmctrl, the project's desktop-input.py) without the tests'
// preloads, and tells whether it succeeded.
bool run (const std::vector<std::string>& command)
{
    Process process;
    return process.start (command, { { "LD_PRELOAD", std::nullopt } })
           && process.finish (timeoutMs) == std::optional<int> (0);
}

class Desktop : public ProgramTest
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a desktop (tools/with-desktop.sh)";

        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE (probe.isOpen());
        ASSERT_TRUE (copy.isValid());
    }

    VirtualController* attach (bool silent = false)
    {
        auto spec = ControllerSpec::forModel (1);
        spec.blockSize = blockSize;
        auto* controller = testbed->attach (spec);

        if (controller != nullptr && silent)
            controller->addFault (silentReport, { Fault::silence });

        return controller;
    }

    // Starts the program and waits for its first view; the window's id.
    unsigned long start()
    {
        EXPECT_TRUE (programRun.start());
        const auto window = programRun.getWindow();

        // Window managers frame a new window and move it after it shows (GNOME 48 a moment later),
        // and the program then puts it back in its place: the clicks go to a window that has
        // settled, as a user's do, and has stayed where it settled for a moment. Whether it settled
        // in the middle is for the centred test to say.
        for (int waited = 0, still = 0; window != 0 && still < settledMs && waited < closeTimeoutMs; waited += 50)
        {
            still = probe.isFramed (window) && probe.isCentred (window) ? still + 50 : 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return window;
    }

    // The right-hand button of the panel (OK, Start, Close), in the panel's own coordinates.
    bool clickRight (unsigned long window)
    {
        return probe.click (window, 330 * getScale(), 120 * getScale());
    }

    // Alt+F4 for the window, the desktop's own way: on X11 the X server's input reaches the window
    // manager; on Wayland only the compositor's own input does.
    bool pressAltF4 (unsigned long window)
    {
        probe.activate (window);

        if (! probe.waitForActiveWindow (window, timeoutMs))
            return false;

        return run ({ QRX_SOURCE_DIR "/tools/desktop-input.py", "close" });
    }

    // OK, Start and Close, each pressed the one way, with the view each leads to.
    void updateThrough (const std::function<bool (unsigned long)>& pressRightButton)
    {
        auto* controller = attach();
        ASSERT_NE (controller, nullptr);
        const auto window = start();
        ASSERT_NE (window, 0u);

        for (const auto* view : { "ready", "complete" })
        {
            ASSERT_TRUE (pressRightButton (window));
            ASSERT_TRUE (waitForProgramView (view, timeoutMs)) << view << "\n" << program.readOutput();
        }

        expectIntact (*controller);
        ASSERT_TRUE (pressRightButton (window));
        EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
    }

    void expectIntact (VirtualController& controller)
    {
        const auto main = controller.getComponent (1);
        const auto usb = controller.getComponent (2);
        EXPECT_TRUE (main.complete);
        EXPECT_TRUE (usb.complete);
        const auto mainBytes = makeRecords (mainRecords), usbBytes = makeRecords (usbRecords);
        EXPECT_EQ (main.image, std::vector<uint8_t> (mainBytes.begin(), mainBytes.end()));
        EXPECT_EQ (usb.image, std::vector<uint8_t> (usbBytes.begin(), usbBytes.end()));
    }

    ProgramCopy copy{ mainRecords, usbRecords };
    ProgramRun programRun{ copy };
    X11Probe& probe = programRun.getProbe();
    Process& program = programRun.getProcess();
};
} // namespace

TEST_F (Desktop, TheWindowOpensCentredNamedAndStaysOnTop)
{
    const auto window = start();
    ASSERT_NE (window, 0u);

    // start() has waited for the window manager to settle on its place.
    const auto [screenWidth, screenHeight] = probe.getScreenSize();
    const auto geometry = probe.getGeometry (window);
    ASSERT_TRUE (geometry.has_value());
    const auto [x, y, width, height] = *geometry;
    EXPECT_EQ (width, 400 * getScale());
    EXPECT_EQ (height, 150 * getScale());
    EXPECT_TRUE (probe.isCentred (window)) << getDesktop() << ": the panel at " << x << "," << y << " on a screen of "
                                           << screenWidth << " x " << screenHeight;

    for (const auto* name : { "WM_NAME", "_NET_WM_NAME" })
    {
        const auto title = probe.getTextProperty (window, name);
        ASSERT_TRUE (title.has_value()) << name;
        EXPECT_EQ (title->bytes, programTitle) << name;
    }

    EXPECT_TRUE (probe.hasState (window, "_NET_WM_STATE_ABOVE"));

    // Another window, activated on top of it afterwards, stays beneath it.
    const auto other = probe.openOtherWindow ("another program", x, y, width, height);
    ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));
    const auto stack = probe.getStackingOrder();
    const auto ours = std::find (stack.begin(), stack.end(), window);
    const auto theirs = std::find (stack.begin(), stack.end(), other);
    ASSERT_NE (ours, stack.end());
    ASSERT_NE (theirs, stack.end());
    EXPECT_GT (ours, theirs);
    EXPECT_EQ (getProgramView(), "language");

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

TEST_F (Desktop, AnUpdateThroughClicksCompletes)
{
    updateThrough ([this] (unsigned long window) { return clickRight (window); });
}

TEST_F (Desktop, AnUpdateThroughKeysCompletes)
{
    updateThrough ([this] (unsigned long window) { return probe.pressKeys (window, "Return"); });
}

namespace
{
enum class Close
{
    windowManager, // wmctrl -c: _NET_CLOSE_WINDOW, as a taskbar's or the window menu's Close
    altF4
};

struct CloseCase
{
    const char* name;
    bool updating;
    Close close;
};

const CloseCase closeCases[] = {
    { "ReadyWindowManager", false, Close::windowManager },
    { "ReadyAltF4", false, Close::altF4 },
    { "UpdatingWindowManager", true, Close::windowManager },
    { "UpdatingAltF4", true, Close::altF4 },
};

void PrintTo (const CloseCase& closeCase, std::ostream* stream)
{
    *stream << closeCase.name;
}

class DesktopClose : public Desktop, public ::testing::WithParamInterface<CloseCase>
{
};
} // namespace

TEST_P (DesktopClose, EndsTheProgramInOrder)
{
    const auto& c = GetParam();
    auto* controller = attach (true);
    ASSERT_NE (controller, nullptr);
    const auto window = start();
    ASSERT_NE (window, 0u);

    ASSERT_TRUE (clickRight (window));
    ASSERT_TRUE (waitForProgramView ("ready", timeoutMs)) << program.readOutput();

    if (c.updating)
    {
        ASSERT_TRUE (clickRight (window));

        pollUntil (timeoutMs, [&] { return controller->getReportCount() >= silentReport; });

        ASSERT_EQ (controller->getReportCount(), silentReport) << program.readOutput();
    }

    if (c.close == Close::windowManager)
    {
        std::ostringstream id;
        id << "0x" << std::hex << window;
        ASSERT_TRUE (run ({ "/usr/bin/wmctrl", "-i", "-c", id.str() }));
    }
    else
        ASSERT_TRUE (pressAltF4 (window)) << getDesktop();

    EXPECT_EQ (program.finish (closeTimeoutMs), std::optional<int> (c.updating ? 3 : 0)) << getDesktop() << "\n"
                                                                                         << program.readOutput();

    if (c.updating)
    {
        EXPECT_EQ (controller->getReportCount(), silentReport);
        EXPECT_NE (copy.readHistory().find (" result=quit"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P (Ways, DesktopClose, ::testing::ValuesIn (closeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Desktop, ASecondLaunchActivatesTheRunningWindow)
{
    const auto window = start();
    ASSERT_NE (window, 0u);

    const auto other = probe.openOtherWindow ("another program");
    ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));

    Process second;
    ASSERT_TRUE (second.start ({ copy.getProgram() }, copy.getEnvironment()));
    EXPECT_EQ (second.finish (timeoutMs), std::optional<int> (0)) << second.readOutput();
    EXPECT_TRUE (probe.waitForActiveWindow (window, timeoutMs)) << getDesktop();

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

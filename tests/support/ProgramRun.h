// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"
#include "ProgramCopy.h"
#include "VirtualController.h"
#include "X11Probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

/**
    A test of the real program, on a testbed of its own so that the program never looks at this
    machine's USB. It skips without a display, unless the test brings an X server of its own, and
    fails without umockdev's preload before anything looks at udev or /sys.
*/
class ProgramTest : public ::testing::Test
{
protected:
    enum class Display
    {
        theTests, // the test command's X server and window manager
        itsOwn    // one that the test starts itself
    };

    explicit ProgramTest (Display display = Display::theTests);

    void SetUp() override;

    std::unique_ptr<VirtualTestbed> testbed;

private:
    const Display m_display;
};

/**
    One run of the real program from a copy (ProgramCopy) on the display that DISPLAY names: started,
    its window found, and led from view to view as a user leads it, through the panel's right-hand
    button (OK, Start, Close). Each step's result says, when it fails, the view shown and what the
    program has written, for ASSERT_TRUE.
*/
class ProgramRun
{
public:
    static constexpr int timeoutMs = 20000;

    /** How the program is started beyond the copy's program and environment. */
    struct Options
    {
        Process::Environment environment; // changes on top of the copy's
        std::vector<std::string> command; // the copy's program when empty
        Process::Options process;
        std::string title = programTitle; // the window's title in the run's language
        bool untilItEnds = false;         // stops waiting for the window once the program has ended
    };

    explicit ProgramRun (const ProgramCopy& copy);

    /** Opens the probe's connection, starts the program and waits for its window. */
    ::testing::AssertionResult launch (const Options& options);
    ::testing::AssertionResult launch();

    /** Launches it and waits for its first view, the language list: drawn, and so done with
        starting, which ends with the window asking for the focus. */
    ::testing::AssertionResult start (const Options& options);
    ::testing::AssertionResult start();

    /** From the language list along an update's way, the right-hand button until the view:
        language, ready or complete. */
    ::testing::AssertionResult bringTo (const std::string& view);

    /** The right-hand button, then waits for the view it leads to. */
    ::testing::AssertionResult clickTo (const std::string& view);

    /** The right-hand button. */
    ::testing::AssertionResult clickRightButton();

    /** Waits for the view in the window of the title given, the run's own when empty. */
    ::testing::AssertionResult waitForView (const std::string& view, int waitMs = timeoutMs,
                                            const std::string& title = {});

    /** Attaches gdb to the program, in batch mode and without the test's preloads, and has it run
        the commands one after the other (pagination off), then end. */
    bool startDebugger (Process& gdb, const std::vector<std::string>& commands);

    X11Probe& getProbe();

    /** Closes the probe's connection, before the test takes the X server away: Xlib would end the
        test on a connection that the server dropped. */
    void closeProbe();

    Process& getProcess() noexcept
    {
        return m_program;
    }

    /** The window's id; 0 until it has been found. */
    unsigned long getWindow() const noexcept
    {
        return m_window.value_or (0);
    }

    /** The view shown in the window of the title given (the run's own when empty), and what the
        program has written so far. */
    std::string describe (const std::string& title = {});

private:
    const ProgramCopy& m_copy;
    std::optional<X11Probe> m_probe;
    Process m_program;
    std::optional<unsigned long> m_window;
    std::string m_title = programTitle;

    ProgramRun (const ProgramRun&) = delete;
    ProgramRun& operator= (const ProgramRun&) = delete;
};

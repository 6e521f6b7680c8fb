// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramRun.h"

#include "Polling.h"

#include <cstdlib>

// Runs the real program for a test and leads its window from view to view, each step answering
// with an AssertionResult. launch starts the process and stores the window it finds by title and
// process id. start adds the wait for the language view, and the clicking steps rely on that
// stored window, so they fail before a launch has found one. Failure texts come from describe,
// which looks at the title that the last launch set. SetUp checks the surroundings before it
// builds the testbed.
ProgramTest::ProgramTest (Display display)
    : m_display (display)
{
}

void ProgramTest::SetUp()
{
    // Both the skip and the failed assertion return from SetUp at once, so testbed stays null and
    // GoogleTest leaves out the test body.
    if (m_display == Display::theTests && std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
    testbed = std::make_unique<VirtualTestbed>();
}

//==============================================================================
ProgramRun::ProgramRun (const ProgramCopy& copy)
    : m_copy (copy)
{
}

::testing::AssertionResult ProgramRun::launch (const Options& options)
{
    // A probe from getProbe or an earlier launch is reused. After closeProbe a new one connects to
    // whatever DISPLAY names by then.
    if (! m_probe.has_value())
        m_probe.emplace();

    if (! m_probe->isOpen())
        return ::testing::AssertionFailure() << "the probe cannot open the display";

    auto environment = m_copy.getEnvironment();

    // Applied after the copy's own variables, so an option of the same name replaces the copy's
    // value.
    for (const auto& [name, value] : options.environment)
        environment[name] = value;

    m_title = options.title;
    const auto command = options.command.empty() ? std::vector<std::string>{ m_copy.getProgram() } : options.command;

    if (! m_program.start (command, environment, options.process))
        return ::testing::AssertionFailure() << "cannot start " << command.front();

    // A program that ends before its window shows ends the wait, when the test expects it may.
    pollUntil (timeoutMs,
               [&]
               {
                   // With untilItEnds the window is awaited in slices of 100 ms, so that isRunning
                   // is asked in between. Otherwise one wait takes the whole timeout and the
                   // lambda ends the poll whatever it found. The assignment also drops the window
                   // of an earlier launch.
                   m_window =
                       m_probe->waitForWindow (m_title, m_program.getPid(), options.untilItEnds ? 100 : timeoutMs);
                   return m_window.has_value() || ! options.untilItEnds || ! m_program.isRunning();
               });

    if (! m_window.has_value())
        return ::testing::AssertionFailure() << "no window \"" << m_title << "\"\n" << describe();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramRun::launch()
{
    return launch (Options());
}

::testing::AssertionResult ProgramRun::start()
{
    return start (Options());
}

::testing::AssertionResult ProgramRun::start (const Options& options)
{
    const auto launched = launch (options);
    return launched ? waitForView ("language") : launched;
}

::testing::AssertionResult ProgramRun::bringTo (const std::string& view)
{
    // For "complete" the first round clicks to ready and the second to complete. "language"
    // returns before any click and without looking at the window. An unknown name clicks through
    // both views before it fails.
    for (const auto* next : { "ready", "complete" })
    {
        if (view == "language")
            return ::testing::AssertionSuccess();

        const auto shown = clickTo (next);

        if (! shown || view == next)
            return shown;
    }

    return ::testing::AssertionFailure() << "no update's way leads to the view " << view;
}

::testing::AssertionResult ProgramRun::clickTo (const std::string& view)
{
    const auto clicked = clickRightButton();
    return clicked ? waitForView (view) : clicked;
}

::testing::AssertionResult ProgramRun::clickRightButton()
{
    // The point is relative to the window's corner, so it holds wherever the window manager placed
    // the window.
    if (! m_window.has_value() || ! m_probe.has_value() || ! m_probe->click (*m_window, 330, 120))
        return ::testing::AssertionFailure() << "cannot click the right-hand button\n" << describe();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramRun::waitForView (const std::string& view, int waitMs, const std::string& title)
{
    const auto& shownIn = title.empty() ? m_title : title;

    if (! waitForProgramView (view, waitMs, shownIn))
        return ::testing::AssertionFailure() << "no view " << view << "\n" << describe (shownIn);

    return ::testing::AssertionSuccess();
}

bool ProgramRun::startDebugger (Process& gdb, const std::vector<std::string>& commands)
{
    // -nx keeps the user's gdb start-up files out, so that the commands given here decide what gdb
    // does.
    std::vector<std::string> arguments{
        "/usr/bin/gdb", "-nx", "-batch", "-p", std::to_string (m_program.getPid()), "-ex", "set pagination off"
    };

    for (const auto& command : commands)
    {
        arguments.push_back ("-ex");
        arguments.push_back (command);
    }

    return gdb.start (arguments, { { "LD_PRELOAD", std::nullopt } });
}

// Opens the connection on first use, so a test can watch the display before it launches the
// program.
X11Probe& ProgramRun::getProbe()
{
    if (! m_probe.has_value())
        m_probe.emplace();

    return *m_probe;
}

void ProgramRun::closeProbe()
{
    m_probe.reset();
}

std::string ProgramRun::describe (const std::string& title)
{
    // A timeout of zero asks for the exit status without holding up the test while the program
    // still runs.
    const auto status = m_program.waitForExit (0);
    return "the view shown: " + getProgramView (title.empty() ? m_title : title) + "\n"
           + (status.has_value() ? "exit status " + std::to_string (*status) + "\n" : std::string())
           + m_program.readOutput();
}

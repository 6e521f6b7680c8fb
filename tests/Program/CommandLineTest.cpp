// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>

// The real program's command line, answered before a display is needed, and its exit status,
// which tells scripts and support how the run ended.
namespace
{
constexpr int timeoutMs = 20000;

struct Run
{
    std::optional<int> status;
    std::string out, err;
};

// The program's standard output and standard error apart: a shell throws one away per run.
Run runProgram (const std::string& program, const std::string& option, bool withDisplay)
{
    Run run;
    Process::Environment environment{ { "LANG", "C" } };

    if (! withDisplay)
    {
        environment["DISPLAY"] = std::nullopt;
        environment["WAYLAND_DISPLAY"] = std::nullopt;
    }

    for (const auto* keep : { "2>/dev/null", ">/dev/null" })
    {
        Process shell;
        EXPECT_TRUE (shell.start ({ "/bin/sh", "-c", std::string ("exec \"$0\" \"$1\" ") + keep, program, option },
                                  environment));
        run.status = shell.finish (timeoutMs);
        (std::string (keep) == ">/dev/null" ? run.err : run.out) = shell.readOutput();
    }

    // A debug build of JUCE names itself on standard error before main runs.
    if (run.err.rfind ("JUCE v", 0) == 0)
        run.err.erase (0, run.err.find ('\n') + 1);

    return run;
}

} // namespace

TEST (CommandLine, OptionsAreAnsweredWithOrWithoutADisplay)
{
    ProgramCopy copy (3);
    ASSERT_TRUE (copy.isValid());

    for (const bool withDisplay : { true, false })
    {
        if (withDisplay && std::getenv ("DISPLAY") == nullptr)
            continue;

        SCOPED_TRACE (withDisplay ? "with a display" : "without a display");

        const auto help = runProgram (copy.getProgram(), "--help", withDisplay);
        EXPECT_EQ (help.status, std::optional<int> (0));
        EXPECT_EQ (help.out.rfind ("usage: QRXUpdateProgram [--help | --version]\n", 0), 0u) << help.out;
        EXPECT_NE (help.out.find ("  3  the update failed or was interrupted\n"), std::string::npos) << help.out;
        EXPECT_NE (help.out.find ("history.log"), std::string::npos) << help.out;
        EXPECT_EQ (help.err, "");

        const auto version = runProgram (copy.getProgram(), "--version", withDisplay);
        EXPECT_EQ (version.status, std::optional<int> (0));
        EXPECT_EQ (version.out,
                   "QRXUpdateProgram 1.0.1.0\nupdate files: QRX-A7 1.20 (MAIN 3 records, USB 0 records) in "
                       + copy.getFolder() + "\n");
        EXPECT_EQ (version.err, "");

        const auto unknown = runProgram (copy.getProgram(), "--frobnicate", withDisplay);
        EXPECT_EQ (unknown.status, std::optional<int> (2));
        EXPECT_EQ (unknown.out, "");
        EXPECT_EQ (unknown.err.rfind ("QRXUpdateProgram: unknown option --frobnicate\nusage: ", 0), 0u) << unknown.err;
    }

    // Without valid update files beside it, --version says so.
    ProgramCopy empty (0);
    ASSERT_TRUE (empty.isValid());
    const auto version = runProgram (empty.getProgram(), "--version", false);
    EXPECT_EQ (version.status, std::optional<int> (0));
    EXPECT_NE (version.out.find ("update files: none valid in " + empty.getFolder() + "\n"), std::string::npos)
        << version.out;
}

//==============================================================================
struct StatusCase
{
    const char* name;
    int mainRecords;
    std::optional<Fault> fault; // at the first record
    const char* finalView;
    int status;
    const char* result; // in the history line; none for no update
};

void PrintTo (const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExitStatus : public ProgramTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P (ExitStatus, TellsHowTheRunEnded)
{
    const auto& c = GetParam();
    auto* controller = testbed->attach (ControllerSpec::forModel (1));
    ASSERT_NE (controller, nullptr);

    if (c.fault)
        controller->addFault (2, *c.fault);

    ProgramCopy copy (c.mainRecords);
    ASSERT_TRUE (copy.isValid());
    ProgramRun run (copy);
    ASSERT_TRUE (run.start());
    auto& program = run.getProcess();

    // The right-hand button each time: OK, then Start (unless the files are not valid), then the
    // final view's one button.
    if (c.mainRecords > 0)
    {
        ASSERT_TRUE (run.bringTo ("ready"));
    }

    ASSERT_TRUE (run.clickTo (c.finalView));
    ASSERT_TRUE (run.clickRightButton());
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.status)) << program.readOutput();

    // The history's line, on standard error too.
    const auto history = copy.readHistory();

    if (c.result == nullptr)
    {
        EXPECT_EQ (history, "");
        return;
    }

    // A complete update gets a second line: this controller never restarts, so it did not come back.
    const bool complete = std::string (c.result) == "complete";
    EXPECT_NE (history.find (std::string (" result=") + c.result + " "), std::string::npos) << history;
    EXPECT_EQ (std::count (history.begin(), history.end(), '\n'), complete ? 2 : 1) << history;
    EXPECT_EQ (history.find (" after=none\n") != std::string::npos, complete) << history;
    EXPECT_NE (program.readOutput().find (history), std::string::npos) << program.readOutput();
}

INSTANTIATE_TEST_SUITE_P (Runs, ExitStatus,
                          ::testing::Values (StatusCase{ "Complete", 20, std::nullopt, "complete", 0, "complete" },
                                             StatusCase{ "Failed", 20, Fault{ Fault::wrongCode, 0x00 }, "warning", 3,
                                                         "failed" },
                                             StatusCase{ "FilesNotValid", 0, std::nullopt, "warning", 4, nullptr }),
                          [] (const auto& info) { return std::string (info.param.name); });

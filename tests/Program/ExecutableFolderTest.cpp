// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/UpdateFiles.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>

// However the program is started, it finds the update files beside its own executable: with them
// and a controller, the screen after the language screen is the ready one (without them, the
// update-file error).
namespace
{
constexpr int timeoutMs = 20000;

enum class StartedThrough
{
    symlink,   // a link in another folder
    path,      // a bare name that the shell finds through PATH, from another folder
    otherArgv0 // exec -a: argv[0] names a program elsewhere
};

struct StartCase
{
    const char* name;
    StartedThrough through;
};

void PrintTo (const StartCase& startCase, std::ostream* stream)
{
    *stream << startCase.name;
}

const StartCase startCases[] = {
    { "Symlink", StartedThrough::symlink },
    { "Path", StartedThrough::path },
    { "ExecWithOtherArgv0", StartedThrough::otherArgv0 },
};

class ExecutableFolder : public ProgramTest, public ::testing::WithParamInterface<StartCase>
{
};
} // namespace

TEST_P (ExecutableFolder, HoldsTheUpdateFilesHoweverItIsStarted)
{
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    ProgramCopy elsewhere; // another folder, with a copy of the program but its own update files gone
    ASSERT_TRUE (elsewhere.isValid());
    std::filesystem::remove (elsewhere.getFolder() + "/" + UpdateFileSet::getFileName (MODEL_A7, 0));
    for (const auto& entry : std::filesystem::directory_iterator (elsewhere.getFolder()))
        ASSERT_EQ (entry.path().filename(), "QRXUpdateProgram");

    ProgramRun::Options options;
    options.process.workingDirectory = elsewhere.getFolder();

    switch (GetParam().through)
    {
        case StartedThrough::symlink:
        {
            const auto link = elsewhere.getFolder() + "/qrx-updater";
            std::filesystem::create_symlink (copy.getProgram(), link);
            options.command = { link };
            break;
        }
        case StartedThrough::path:
            options.environment["PATH"] = copy.getFolder() + ":/usr/bin:/bin";
            options.command = { "/bin/sh", "-c", "exec QRXUpdateProgram" };
            break;
        case StartedThrough::otherArgv0:
            options.process.argv0 = elsewhere.getProgram();
            break;
    }

    ProgramRun run (copy);
    ASSERT_TRUE (run.start (options));
    auto& program = run.getProcess();
    ASSERT_TRUE (run.clickRightButton());

    EXPECT_TRUE (run.waitForView ("ready"));

    program.signal (SIGTERM);
    program.finish (timeoutMs);
}

INSTANTIATE_TEST_SUITE_P (StartedThrough, ExecutableFolder, ::testing::ValuesIn (startCases),
                          [] (const auto& info) { return std::string (info.param.name); });

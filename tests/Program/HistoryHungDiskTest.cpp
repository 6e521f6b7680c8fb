// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HangingMount.h"
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

// The real program's update history on a disk that stops answering: the program still ends
// soon after Close, and the lines reach the file once the disk answers again.
namespace
{
constexpr int timeoutMs = 20000;

bool hasTemporaryFile (const std::string& folder)
{
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator (folder, error))
        if (entry.path().filename().string().rfind (".history.log.", 0) == 0)
            return true;

    return false;
}

class HistoryOnAHungDisk : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        if (access ("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs FUSE: /dev/fuse: " << std::strerror (errno);

        m_disk.emplace();

        if (! m_disk->isMounted())
            GTEST_SKIP() << "cannot mount a FUSE file system here: " << m_disk->getError();
    }

    std::optional<HangingMount> m_disk;
};
} // namespace

namespace
{
// A whole update through the real program with its history on the disk, then Close once the
// attempt's line has gone to the disk; the program's exit status, or nullopt while it still runs.
std::optional<int> updateAndClose (const HangingMount& disk, const ProgramCopy& copy, std::string& output)
{
    ProgramRun::Options options;
    options.environment["XDG_STATE_HOME"] = disk.getFolder();
    ProgramRun run (copy);

    // The right-hand button each time: OK, Start, then Close on the complete view.
    const bool updated =
        run.start (options) && run.bringTo ("complete") && disk.waitUntilHeld (timeoutMs) && run.clickRightButton();
    const auto status = updated ? run.getProcess().finish (timeoutMs) : std::nullopt;
    output = run.getProcess().readOutput();
    return status;
}

size_t countLines (const std::string& text, const std::string& part)
{
    size_t count = 0;

    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;

    return count;
}
} // namespace

TEST_F (HistoryOnAHungDisk, TheProgramEndsWhileTheDiskHangs)
{
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);

    ProgramCopy copy (20);
    ASSERT_TRUE (copy.isValid());

    // Closed while the attempt's line is held on the disk, the program ends all the same.
    std::string output;
    EXPECT_EQ (updateAndClose (*m_disk, copy, output), std::optional<int> (0)) << output;

    // Once the disk answers, what the program left behind finishes the lines.
    m_disk->release();
    const auto folder = m_disk->getBackingFolder() + "/qrx-updater";
    const auto history = folder + "/history.log";
    const auto hasLine = [&history] { return readFile (history).find (" result=complete ") != std::string::npos; };
    pollUntil (timeoutMs, [&] { return hasLine() && ! hasTemporaryFile (folder); });

    EXPECT_TRUE (hasLine()) << readFile (history);
    EXPECT_FALSE (hasTemporaryFile (folder));
}

// A second run while the first run's writer still waits on the disk: its writer waits its turn at
// the history's lock for as long as the disk hangs, and both lines arrive.
TEST_F (HistoryOnAHungDisk, ASecondRunsLineWaitsItsTurn)
{
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);
    ProgramCopy copy (20);
    ASSERT_TRUE (copy.isValid());

    for (int run = 1; run <= 2; ++run)
    {
        std::string output;
        EXPECT_EQ (updateAndClose (*m_disk, copy, output), std::optional<int> (0)) << "run " << run << ":\n" << output;
    }

    // Longer than any wait for the lock that gives up.
    std::this_thread::sleep_for (std::chrono::seconds (6));
    m_disk->release();

    const auto history = m_disk->getBackingFolder() + "/qrx-updater/history.log";
    pollUntil (timeoutMs, [&] { return countLines (readFile (history), " result=complete ") >= 2; });

    EXPECT_EQ (countLines (readFile (history), " result=complete "), 2u) << readFile (history);
}

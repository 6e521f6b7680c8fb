// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include "Common/UpdateHistory.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every update attempt leaves one line in the history, with where and why it failed.
namespace
{
ControllerSpec a7WithBlocksOf (int blockSize)
{
    auto spec = controllerSpec (MODEL_A7, 1, 0x0110);
    spec.blockSize = blockSize;
    return spec;
}

// The history of this test in a folder of its own, and what the panel writes to standard error.
class HistoryCapture
{
public:
    HistoryCapture()
    {
        EXPECT_TRUE (m_state.getFile().createDirectory().wasOk());
        setenv ("XDG_STATE_HOME", m_state.getFile().getFullPathName().toRawUTF8(), 1);

        std::fflush (stderr);
        m_savedStderr = dup (STDERR_FILENO);
        const int capture = open (m_stderr.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (capture, STDERR_FILENO);
        close (capture);
    }

    ~HistoryCapture()
    {
        restoreStderr();
    }

    void restoreStderr()
    {
        if (m_savedStderr < 0)
            return;

        std::fflush (stderr);
        dup2 (m_savedStderr, STDERR_FILENO);
        close (m_savedStderr);
        m_savedStderr = -1;
    }

    juce::StringArray getLines() const
    {
        juce::StringArray lines;
        UpdateHistory::getFile().readLines (lines);
        lines.removeEmptyStrings();
        return lines;
    }

    juce::String getStderr()
    {
        std::fflush (stderr);
        return m_stderr.getFile().loadFileAsString();
    }

    juce::File getHistoryFile() const
    {
        return m_state.getFile().getChildFile ("qrx-updater/history.log");
    }

private:
    juce::TemporaryFile m_state, m_stderr;
    int m_savedStderr = -1;
};

const auto files = updateFiles (MODEL_A7, 5 * 26, 2 * 26);
} // namespace

//==============================================================================
struct HistoryCase
{
    const char* name;
    std::vector<std::pair<int, Fault>> faults;
    SequenceState final;
    const char* fields; // what the line says after "usb_records=2 "
    MainComponent::Timeouts timeouts = {};
};

void PrintTo (const HistoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class History : public ::testing::TestWithParam<HistoryCase>
{
};

// MAIN has 5 records in blocks of 2: report 1 is the start command, 2 and 3 the first block,
// 4 and 5 the second, 6 the last record; USB follows with its start command as report 7.
TEST_P (History, OneLinePerAttemptWithWhereAndWhy)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2), c.faults, c.timeouts);
    ASSERT_TRUE (h.waitForSequence (c.final)) << controller->describe();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    h.destroy();
    capture.restoreStderr();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    const auto& line = lines[0];

    EXPECT_TRUE (
        line.matchesWildcard ("time=20\?\?-\?\?-\?\?T\?\?:\?\?:\?\?Z program=1.0.1.0 model=QRX-A7 controller=1.10 "
                              "update=1.23 main_records=5 usb_records=2 *",
                              false))
        << line;
    EXPECT_EQ (line.fromFirstOccurrenceOf ("usb_records=2 ", false, false), c.fields) << line;
    EXPECT_TRUE (capture.getStderr().contains (line + "\n")) << capture.getStderr();
}

INSTANTIATE_TEST_SUITE_P (
    Outcomes, History,
    ::testing::Values (
        HistoryCase{ "Complete", {}, SEQ_COMPLETE, "result=complete acknowledged=5+2" },
        HistoryCase{ "WrongReplyCode",
                     { { 4, { Fault::wrongCode, 0xFB } } },
                     SEQ_FAILED,
                     "result=failed component=MAIN record=2 block=1 acknowledged=2+0 reason=\"reply 0xFB value 1\"" },
        HistoryCase{ "NoReplyToTheStartCommand",
                     { { 7, { Fault::silence } } },
                     SEQ_FAILED,
                     "result=failed component=USB record=start acknowledged=5+0 reason=\"no reply within 400 ms\"",
                     { 400, 10000 } },
        HistoryCase{ "ControllerRemoved",
                     { { 3, { Fault::unplug } } },
                     SEQ_FAILED,
                     "result=failed component=MAIN record=1 block=0 acknowledged=1+0 reason=\"controller removed\"" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HistoryOfAnUpdate, ASendThatFailsSaysWhy)
{
    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    PanelHarness h;
    auto* a7 = h.showReady (a7WithBlocksOf (2));

    // Gone as Start is clicked, before the message thread hears of it: the start command fails.
    h.testbed.unplug (*a7);
    h.panel->buttonClicked (h.ok);

    ASSERT_TRUE (PanelHarness::waitWithoutMessages ([&] { return ! h.panel->isThreadRunning(); }));

    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED));
    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith (" result=failed component=MAIN record=start acknowledged=0+0 "
                                    "reason=\"send failed: No such device\""))
        << lines[0];
}

TEST (HistoryOfAnUpdate, AQuitMidTransferIsRecordedAsQuit)
{
    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2), { { 3, { Fault::silence } } });
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() >= 3; }));
    EXPECT_EQ (h.panel->getExitStatus(), 3);
    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith (" result=quit component=MAIN record=1 block=0 acknowledged=1+0")) << lines[0];
}

TEST (HistoryOfAnUpdate, AHistoryThatCannotBeWrittenCostsOneLine)
{
    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;

    // A state folder under a regular file can never be made, even by root.
    const juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("not a folder"));
    setenv ("XDG_STATE_HOME", blocker.getFile().getChildFile ("state").getFullPathName().toRawUTF8(), 1);

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    EXPECT_EQ (h.panel->getExitStatus(), 0);
    h.destroy();

    const auto errors = capture.getStderr();
    EXPECT_EQ (errors.indexOf ("cannot write the update history"), errors.lastIndexOf ("cannot write")) << errors;
    EXPECT_TRUE (errors.contains ("cannot write the update history to " + blocker.getFile().getFullPathName()))
        << errors;
    EXPECT_TRUE (errors.contains (" result=complete acknowledged=5+2\n")) << errors;
}

//==============================================================================
TEST (HistoryFile, KeepsTheNewestLines)
{
    const juce::TemporaryFile folder;
    const auto file = folder.getFile().getChildFile ("qrx-updater/history.log");

    // A full history, written as the program writes it.
    ASSERT_TRUE (UpdateHistory::append (file, "line 0"));
    juce::StringArray full;

    for (int i = 0; i < UpdateHistory::maxLines; ++i)
        full.add ("line " + juce::String (i));

    ASSERT_TRUE (file.replaceWithText (full.joinIntoString ("\n") + "\n"));
    ASSERT_TRUE (UpdateHistory::append (file, "newest"));

    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), UpdateHistory::maxLines);
    EXPECT_EQ (lines[0], "line 1");
    EXPECT_EQ (lines[lines.size() - 2], "line " + juce::String (UpdateHistory::maxLines - 1));
    EXPECT_EQ (lines[lines.size() - 1], "newest");

    // Only its owner may read it.
    struct stat info = {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

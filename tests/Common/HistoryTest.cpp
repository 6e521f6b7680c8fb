// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include "Linux/HistoryFile.h"

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Every update attempt leaves one line in the history, with where and why it failed.
namespace
{
ControllerSpec a7WithBlocksOf (int blockSize)
{
    // The version 0x0110 is what the history line shows as controller=1.10.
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
        // The temporary file object only supplies an unused name, so the folder has to be made
        // under it.
        EXPECT_TRUE (m_state.getFile().createDirectory().wasOk());
        // The variable holds for the whole process and is not put back; each new capture points it
        // at its own folder. A test that needs another place sets it again after making its
        // capture.
        setenv ("XDG_STATE_HOME", m_state.getFile().getFullPathName().toRawUTF8(), 1);

        // Text still in the buffer belongs to the time before the capture and has to leave through
        // the old descriptor.
        std::fflush (stderr);
        m_savedStderr = dup (STDERR_FILENO);
        const int capture = open (m_stderr.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // From here on descriptor 2 writes to the capture file, also for code that bypasses stdio.
        // The extra descriptor can then be closed, since descriptor 2 keeps the file open.
        dup2 (capture, STDERR_FILENO);
        close (capture);
    }

    // This body runs before the members are destroyed, so standard error is back in place by the
    // time the capture file is deleted.
    ~HistoryCapture()
    {
        restoreStderr();
    }

    // It may be called more than once: the saved descriptor is set to -1 after the first time, and
    // later calls return at once.
    void restoreStderr()
    {
        if (m_savedStderr < 0)
            return;

        // Buffered text must reach the capture file before descriptor 2 changes back, or it would
        // show up in the test's own output.
        std::fflush (stderr);
        dup2 (m_savedStderr, STDERR_FILENO);
        close (m_savedStderr);
        m_savedStderr = -1;
    }

    juce::StringArray getLines() const
    {
        juce::StringArray lines;
        HistoryFile::getFile().readLines (lines);
        lines.removeEmptyStrings();
        return lines;
    }

    juce::String getStderr()
    {
        std::fflush (stderr);
        return m_stderr.getFile().loadFileAsString();
    }

    // This path is built from the capture's folder and not from the environment, so a test can
    // prepare what lies there before the panel looks for it.
    juce::File getHistoryFile() const
    {
        return m_state.getFile().getChildFile ("qrx-updater/history.log");
    }

private:
    juce::TemporaryFile m_state, m_stderr;
    int m_savedStderr = -1;
};

// The sizes are 5 and 2 times 26, one 26 for each record, which gives the main_records=5 and
// usb_records=2 of the history lines.
const auto files = updateFiles (MODEL_A7, 5 * 26, 2 * 26);
} // namespace

//==============================================================================
struct HistoryCase
{
    const char* name;
    // Each pair is a report number, counted from 1 with the start command, and what goes wrong at
    // that report.
    std::vector<std::pair<int, Fault>> faults;
    SequenceState final;
    // It is compared whole, so a field too many fails the case as surely as one that is missing.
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

    // The capture is made before the harness and so is destroyed after it: whatever the panel
    // writes while it closes down is still caught.
    HistoryCapture capture;
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2), c.faults, c.timeouts);
    ASSERT_TRUE (h.waitForSequence (c.final)) << controller->describe();

    // Support may read it while the final view is still up: the line is there by then.
    EXPECT_TRUE (runUntil ([&] { return capture.getLines().size() == 1; }, 5000)) << "no line in the history";
    // The lines are taken before the panel is destroyed. A complete update gets a second line when
    // the panel goes, and this copy doesn't contain it.
    const auto lines = capture.getLines();
    // JUCE gives an empty string for an index past the end, so an empty history doesn't crash here
    // and is reported by the size check further down.
    EXPECT_TRUE (capture.getStderr().contains (lines[0] + "\n")) << capture.getStderr();
    h.destroy();

    ASSERT_GE (lines.size(), 1);
    const auto& line = lines[0];

    // The backslashes keep two question marks and a dash from being read as a trigraph. Each
    // question mark matches one character of the time, and the star leaves the rest to the exact
    // comparison that follows.
    EXPECT_TRUE (
        line.matchesWildcard ("time=20\?\?-\?\?-\?\?T\?\?:\?\?:\?\?Z program=1.0.1.0 model=QRX-A7 controller=1.10 "
                              "update=1.23 main_records=5 usb_records=2 *",
                              false))
        << line;
    EXPECT_EQ (line.fromFirstOccurrenceOf ("usb_records=2 ", false, false), c.fields) << line;
}

// Report 4 is record 2, since reports 2 and 3 carry records 0 and 1; with blocks of 2 it opens
// block 1, and two records are acknowledged. Report 7 comes after 1 start command and 5 records,
// hence 5+0. The 400 in that case's timeouts is the number its reason quotes.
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
    // The handler is called directly, because a posted click would need the message loop, which
    // would also deliver the news of the removal.
    h.panel->buttonClicked (h.ok);

    // Messages stay undelivered until the update thread has ended, so the failure can come only
    // from the send itself. The wait below then lets the panel take up the result.
    ASSERT_TRUE (PanelHarness::waitWithoutMessages ([&] { return ! h.panel->isThreadRunning(); }));

    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED));
    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    // No record was sent, so the line names the start command in place of a record number, has no
    // block and counts 0+0. The reason ends with the system's text for ENODEV.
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
    // Report 3 gets no reply, which holds the transfer at record 1 while the test quits.
    auto* controller = h.startUpdate (a7WithBlocksOf (2), { { 3, { Fault::silence } } });
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() >= 3; }));
    // The status already reads as interrupted while the transfer runs, so a quit at this moment
    // needs no further change to report it.
    EXPECT_EQ (h.panel->getExitStatus(), 3);
    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    // Record 1 is the second of block 0, and only record 0 was acknowledged. Because the text must
    // end there, a reason after it would fail the test.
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
    // This replaces the folder that the capture has just set; standard error is still captured.
    setenv ("XDG_STATE_HOME", blocker.getFile().getChildFile ("state").getFullPathName().toRawUTF8(), 1);

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    EXPECT_EQ (h.panel->getExitStatus(), 0);
    h.destroy();

    const auto errors = capture.getStderr();
    // The first and the last position agree only if the message occurs once, although a complete
    // update has a second line to write as the panel goes. Both are -1 when it is absent, so the
    // next check is needed as well.
    EXPECT_EQ (errors.indexOf ("cannot write the update history"), errors.lastIndexOf ("cannot write")) << errors;
    EXPECT_TRUE (errors.contains ("cannot write the update history to " + blocker.getFile().getFullPathName()))
        << errors;
    // The attempt itself isn't lost: its line still reaches standard error.
    EXPECT_TRUE (errors.contains (" result=complete acknowledged=5+2\n")) << errors;
}

//==============================================================================
TEST (HistoryFile, KeepsTheNewestLines)
{
    const juce::TemporaryFile folder;
    const auto file = folder.getFile().getChildFile ("qrx-updater/history.log");

    // A full history, written as the program writes it.
    ASSERT_TRUE (HistoryFile::append (file, "line 0"));
    juce::StringArray full;

    for (int i = 0; i < HistoryFile::maxLines; ++i)
        full.add ("line " + juce::String (i));

    ASSERT_TRUE (file.replaceWithText (full.joinIntoString ("\n") + "\n"));
    ASSERT_TRUE (HistoryFile::append (file, "newest"));

    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), HistoryFile::maxLines);
    EXPECT_EQ (lines[0], "line 1");
    EXPECT_EQ (lines[lines.size() - 2], "line " + juce::String (HistoryFile::maxLines - 1));
    EXPECT_EQ (lines[lines.size() - 1], "newest");

    // Only its owner may read it.
    struct stat info = {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

//==============================================================================
// After a complete update the controller restarts into its new firmware; the history says what
// came back, without changing the view.
struct AfterCase
{
    const char* name;
    int restartVersion; // -1: it does not restart before the quit
    int waitMs;         // how long the panel waits for it; 0 for the program's own wait
    const char* after;
    int restartDelayMs = 200; // after its last reply
};

void PrintTo (const AfterCase& c, std::ostream* os)
{
    *os << c.name;
}

class AfterTheUpdate : public ::testing::TestWithParam<AfterCase>
{
};

TEST_P (AfterTheUpdate, TheControllersVersionIsAddedToTheAttempt)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    PanelHarness h;
    auto spec = a7WithBlocksOf (2);
    spec.restartVersion = c.restartVersion;
    spec.restartDelayMs = c.restartDelayMs;
    auto* controller = h.startUpdate (spec);

    if (c.waitMs > 0)
        h.panel->setAfterUpdateWait (c.waitMs);

    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe() << capture.getStderr();

    if (c.restartVersion >= 0 || c.waitMs > 0)
    {
        ASSERT_TRUE (runUntil ([&] { return capture.getLines().size() == 2; })) << capture.getStderr();
        EXPECT_EQ (h.panel->getSequence(), SEQ_COMPLETE);
        EXPECT_TRUE (h.cancel->isVisible());
        EXPECT_FALSE (h.ok->isVisible());
    }

    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].contains (" result=complete ")) << lines[0];

    const auto attempt = lines[0].upToFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf ("=", false, false);
    EXPECT_TRUE (lines[1].matchesWildcard ("time=20\?\?-\?\?-\?\?T\?\?:\?\?:\?\?Z program=1.0.1.0 model=QRX-A7 attempt="
                                               + attempt + " update=1.23 after=" + c.after,
                                           false))
        << lines[1];
    EXPECT_TRUE (capture.getStderr().contains (lines[1] + "\n"));
}

INSTANTIATE_TEST_SUITE_P (Restarts, AfterTheUpdate,
                          ::testing::Values (AfterCase{ "WithTheNewVersion", 0x0123, 0, "1.23" },
                                             AfterCase{ "WithAnotherVersion", 0x0110, 0, "1.10" },
                                             // Gone as soon as its last reply is out: the reply counts.
                                             AfterCase{ "AtOnce", 0x0123, 0, "1.23", 0 },
                                             AfterCase{ "NotBeforeTheQuit", -1, 0, "none" },
                                             AfterCase{ "NotWithinTheWait", -1, 300, "none" }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A worker slow to take a reply: meanwhile the controller answers, leaves, or comes back, and the
// attempt's line says only what came before its controller left.
struct SlowWorkerCase
{
    const char* name;
    int report;          // the report whose reply the worker is slow to take
    bool answered;       // the controller answers it
    bool restarts;       // it restarts into 1.24 after its last record, else the test unplugs it
    bool reportWhenBack; // the controller come back sends what reads as the last reply
    SequenceState final;
    const char* fields; // what the attempt's line says after "usb_records=2 "
    const char* after;  // what its second line says after "after=", nullptr for no such line
};

void PrintTo (const SlowWorkerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlowWorker : public ::testing::TestWithParam<SlowWorkerCase>
{
};

// Reports: 1 and 3 the start commands, 2 MAIN's one record, 4 and 5 USB's two.
TEST_P (SlowWorker, RecordsOnlyWhatCameBeforeTheRemoval)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 26, 2 * 26)))
        return;

    // Each reply comes late, so that the test holds the hand-over before it arrives.
    HistoryCapture capture;
    PanelHarness h;
    auto spec = a7WithBlocksOf (16);
    spec.replyDelayMs = 1000;

    if (c.restarts)
        spec.restartVersion = 0x0124;

    std::vector<std::pair<int, Fault>> faults;

    if (! c.answered)
        faults.push_back ({ c.report, { Fault::silence } });

    auto* controller = h.startUpdate (spec, faults);
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() == c.report; })) << controller->describe();

    {
        const juce::ScopedLock slowWorker (h.getHandOverLock());

        if (c.answered)
        {
            ASSERT_TRUE (runUntil ([&] { return h.isReplyPending(); })) << controller->describe();
        }

        if (c.restarts)
        {
            ASSERT_TRUE (runUntil ([&] { return h.panel->getDeviceVersion() == 124; })) << controller->describe();
        }
        else
        {
            h.testbed.unplug (*controller);
            ASSERT_TRUE (runUntil ([&] { return h.panel->getDeviceVersion() == -1; })) << controller->describe();
        }

        if (c.reportWhenBack)
        {
            std::vector<uint8_t> reply (32, 0);
            reply[0] = 0xFC;
            reply[2] = 2;
            controller->sendInput (reply);
            ASSERT_TRUE (runUntil ([&] { return controller->getQueuedInputCount() == 0; }));
            ASSERT_TRUE (flushMessages());
        }
    }

    ASSERT_TRUE (
        runUntil ([&] { return h.panel->getSequence() == SEQ_COMPLETE || h.panel->getSequence() == SEQ_FAILED; }))
        << controller->describe();
    EXPECT_EQ (h.panel->getSequence(), c.final) << controller->describe();
    EXPECT_EQ (controller->getReportCount(), c.report) << "sent after the controller had left";

    // The program's own wait for the controller's return is a minute: a return already heard
    // needs none of it.
    const int lineCount = c.after != nullptr ? 2 : 1;
    EXPECT_TRUE (runUntil ([&] { return capture.getLines().size() >= lineCount; })) << capture.getStderr();
    h.destroy();

    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), lineCount) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0].fromFirstOccurrenceOf ("usb_records=2 ", false, false), juce::String (c.fields)) << lines[0];

    if (c.after != nullptr)
    {
        EXPECT_EQ (lines[1].fromFirstOccurrenceOf (" after=", false, false), juce::String (c.after)) << lines[1];
    }
}

INSTANTIATE_TEST_SUITE_P (
    Removals, SlowWorker,
    ::testing::Values (
        // The last reply came before the restart: the update is complete, and the controller's
        // return, heard before the attempt's line could be written, is its second line.
        SlowWorkerCase{ "LastReplyThenARestart", 5, true, true, false, SEQ_COMPLETE, "result=complete acknowledged=1+2",
                        "1.24" },
        // A reply, then the controller leaves: the record counts, and nothing more is sent.
        SlowWorkerCase{ "AReplyThenAnUnplug", 4, true, false, false, SEQ_FAILED,
                        "result=failed component=USB record=1 block=0 acknowledged=1+1 reason=\"controller removed\"",
                        nullptr },
        // It restarted without a reply: what the controller come back sends answers nothing.
        SlowWorkerCase{ "ARestartWithoutTheLastReply", 5, false, true, true, SEQ_FAILED,
                        "result=failed component=USB record=1 block=0 acknowledged=1+1 reason=\"controller removed\"",
                        nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Whatever the disk, the folder or another process does, the lines already written stay.
namespace
{
// The text is compared as it lies in the file, line endings and empty lines included, which a list
// of lines would hide. A file that can't be read gives an empty string.
std::string contents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

// The bytes of a file, whatever they are.
std::string rawContents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}
} // namespace

// A writer killed between making its file and renaming it leaves that file behind; the next one
// clears it away.
TEST (HistoryFile, AnEarlierWritersFileIsClearedAway)
{
    const juce::TemporaryFile state;
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    ASSERT_TRUE (history.replaceWithText ("an earlier attempt\n", false, false, "\n"));
    const auto left = history.getSiblingFile (".history.log.1f2e3d4c5b6a7988");
    ASSERT_TRUE (left.replaceWithText ("an earlier attempt\nthe killed writer's attempt\n", false, false, "\n"));

    ASSERT_TRUE (HistoryFile::append (history, "this attempt"));
    EXPECT_FALSE (left.exists());
    EXPECT_EQ (rawContents (history), "an earlier attempt\nthis attempt\n");
    EXPECT_EQ (history.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".history*"), 0);
}

// A damaged history keeps its bytes: the lines after a NUL byte stay whole.
TEST (HistoryFile, ANulByteCutsNothing)
{
    const juce::TemporaryFile state;
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    const std::string damaged ("line 1\nline 2\nline \0 3\nline 4\nline 5\n", 37);
    ASSERT_TRUE (history.replaceWithData (damaged.data(), damaged.size()));

    ASSERT_TRUE (HistoryFile::append (history, "newest"));
    EXPECT_EQ (rawContents (history), damaged + "newest\n");
}

namespace
{
// Runs work in a child process, as another user when uid is given; true when it exits with 0.
pid_t startChild (const std::function<bool()>& work, uid_t uid = (uid_t) -1)
{
    // The child gets a copy of every stdio buffer. Flushing first keeps text from being written
    // twice should the child flush its own copy.
    std::fflush (nullptr);
    // The parent gets the child's id at once, or -1 if the fork failed, and goes on while the
    // child works. The outcome comes from waitForChild.
    const pid_t child = fork();

    if (child == 0)
    {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Status 2 keeps a failed switch apart from work that returned false, which is 1.
        if (uid != (uid_t) -1
            && (setgroups (0, nullptr) != 0 || setresgid (uid, uid, uid) != 0 || setresuid (uid, uid, uid) != 0))
            _exit (2);

        // The child leaves without running exit handlers or static destructors, which belong to
        // the test program it was copied from.
        _exit (work() ? 0 : 1);
    }

    return child;
}

int waitForChild (pid_t child)
{
    int status = 0;

    // A failed fork and a failed wait both give -1, which no exit status can equal.
    if (child < 0 || waitpid (child, &status, 0) != child)
        return -1;

    // A child ended by a signal counts as 128 plus its number, as in a shell: signal 11 gives 139.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

juce::String numberedLines (const juce::String& prefix, int count)
{
    juce::String text;

    for (int i = 0; i < count; ++i)
        text << prefix << i << "\n";

    return text;
}
} // namespace

TEST (HistoryFile, AFullDiskKeepsEveryOldLineAndSaysSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";

    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    const juce::TemporaryFile folder;
    const auto disk = folder.getFile();
    ASSERT_TRUE (disk.createDirectory());
    ASSERT_EQ (mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k"), 0);
    // The pointer owns nothing: its deleter unmounts the disk when the test ends, also after a
    // failed assertion. It is declared after the folder, so the unmount comes before the folder is
    // deleted.
    const std::unique_ptr<const juce::File, void (*) (const juce::File*)> unmount (
        &disk, [] (const juce::File* mounted) { umount (mounted->getFullPathName().toRawUTF8()); });
    setenv ("XDG_STATE_HOME", disk.getFullPathName().toRawUTF8(), 1);

    const auto history = disk.getChildFile ("qrx-updater/history.log");
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    ASSERT_TRUE (history.replaceWithText (numberedLines ("an earlier attempt ", 100)));
    // The text is read back from the disk and not built again, so the later comparison allows for
    // the line endings that JUCE wrote.
    const auto before = contents (history);

    // Nothing left on the disk.
    const int filler = open (disk.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE (filler, 0);
    const std::string block (4096, 'f');
    // The loop ends at the first write that stores nothing; a short write still counts as
    // progress.
    while (write (filler, block.data(), block.size()) > 0)
    {
    }
    close (filler);

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    EXPECT_EQ (h.panel->getExitStatus(), 0);
    h.destroy();

    EXPECT_TRUE (contents (history) == before) << "the history changed:\n" << contents (history);
    // A new copy of the history that was begun under a hidden name must not be left behind when it
    // can't be finished.
    EXPECT_EQ (history.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".history*"), 0);
    const auto errors = capture.getStderr();
    EXPECT_TRUE (errors.contains ("cannot write the update history to " + history.getFullPathName() + ": ")) << errors;
    EXPECT_TRUE (errors.contains (" result=complete ")) << errors;
}

TEST (HistoryFile, AHistoryThatCannotBeReadIsLeftAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as another user";

    const juce::TemporaryFile state;
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    ASSERT_TRUE (history.replaceWithText ("an earlier attempt\n", false, false, "\n"));

    const uid_t nobody = 65534;
    for (const auto& file : { state.getFile(), history.getParentDirectory(), history })
        ASSERT_EQ (chown (file.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    ASSERT_EQ (chmod (history.getParentDirectory().getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (chmod (history.getFullPathName().toRawUTF8(), 0), 0);

    const auto child = startChild ([&] { return (bool) HistoryFile::append (history, "this attempt"); }, nobody);
    EXPECT_EQ (waitForChild (child), 1) << "the append did not fail";

    EXPECT_EQ (contents (history), "an earlier attempt\n");
    struct stat info = {};
    ASSERT_EQ (stat (history.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0u);
}

// Anyone else who may write in the folder could swap the history for something else.
struct FolderModeCase
{
    const char* name;
    mode_t mode;
    bool used;
};

void PrintTo (const FolderModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryFolderMode : public ::testing::TestWithParam<FolderModeCase>
{
};

TEST_P (HistoryFolderMode, IsUsedOnlyWhenNobodyElseMayWriteInIt)
{
    const auto& c = GetParam();
    const juce::TemporaryFile state;
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    ASSERT_EQ (chmod (history.getParentDirectory().getFullPathName().toRawUTF8(), c.mode), 0);

    const auto result = HistoryFile::append (history, "this attempt");

    if (c.used)
    {
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (rawContents (history), "this attempt\n");
    }
    else
    {
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("others may write in it")) << result.getErrorMessage();
        EXPECT_EQ (history.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, HistoryFolderMode,
                          ::testing::Values (FolderModeCase{ "EveryoneMayWrite", 0777, false },
                                             FolderModeCase{ "TheGroupMayWrite", 0770, false },
                                             FolderModeCase{ "TheGroupMayWriteOthersRead", 0775, false },
                                             FolderModeCase{ "OthersMayWrite", 0757, false },
                                             FolderModeCase{ "TheUsersAlone", 0700, true },
                                             FolderModeCase{ "OthersMayRead", 0755, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A link in the folder's place, as one who may write in the state folder could plant: the lines
// are not written where it leads.
TEST (HistoryFile, ALinkInTheFoldersPlaceIsNotFollowed)
{
    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    const auto history = capture.getHistoryFile();
    const juce::TemporaryFile elsewhere;
    ASSERT_TRUE (elsewhere.getFile().createDirectory());
    ASSERT_EQ (chmod (elsewhere.getFile().getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (symlink (elsewhere.getFile().getFullPathName().toRawUTF8(),
                        history.getParentDirectory().getFullPathName().toRawUTF8()),
               0);

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    EXPECT_EQ (h.panel->getExitStatus(), 0);
    h.destroy();

    EXPECT_TRUE (history.getParentDirectory().isSymbolicLink());
    EXPECT_EQ (elsewhere.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    const auto errors = capture.getStderr();
    EXPECT_TRUE (errors.contains ("cannot write the update history to " + history.getFullPathName())) << errors;
    EXPECT_TRUE (errors.contains (" result=complete ")) << errors;
}

TEST (HistoryFile, TwoWritersKeepEveryLine)
{
    const juce::TemporaryFile state;
    const auto history = state.getFile().getChildFile ("qrx-updater/history.log");
    const int count = 300;

    const auto writeLines = [&] (const char* prefix)
    {
        return startChild (
            [&history, prefix]
            {
                for (int i = 0; i < count; ++i)
                    if (! HistoryFile::append (history, prefix + juce::String (i)))
                        return false;

                return true;
            });
    };

    const auto first = writeLines ("first writer ");
    const auto second = writeLines ("second writer ");
    EXPECT_EQ (waitForChild (first), 0);
    EXPECT_EQ (waitForChild (second), 0);

    juce::StringArray lines;
    history.readLines (lines);
    lines.removeEmptyStrings();
    EXPECT_EQ (lines.size(), 2 * count);

    for (const auto* prefix : { "first writer ", "second writer " })
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (lines.contains (prefix + juce::String (i))) << prefix << i << " is lost";
}

//==============================================================================
// Something other than a file under the history's name: the program ends its update as ever,
// and leaves it alone.
struct NotAFileCase
{
    const char* name;
    std::function<bool (const juce::File&)> make;
    // It has to look at the name itself, without opening it or following a link.
    std::function<bool (const juce::File&)> isStillThere;
};

void PrintTo (const NotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryNotAFile : public ::testing::TestWithParam<NotAFileCase>
{
};

TEST_P (HistoryNotAFile, NeitherHoldsUpNorEndsTheProgram)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (files))
        return;

    HistoryCapture capture;
    const auto history = capture.getHistoryFile();
    ASSERT_TRUE (history.getParentDirectory().createDirectory());
    ASSERT_TRUE (c.make (history));

    // A reader stuck on a FIFO is let go in the end, so that a hang fails here rather than
    // holding up the whole run.
    std::mutex lock;
    std::condition_variable done;
    // The test sets finished under the lock, and the watchdog sets rescued. The test reads rescued
    // only after the join, when nothing else can be writing it.
    bool finished = false, rescued = false;
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> hold (lock);

            // The wait returns true as soon as finished is set, and the thread ends with nothing
            // done. False means that 30 seconds went by with the update still running.
            if (done.wait_for (hold, std::chrono::seconds (30), [&] { return finished; }))
                return;

            rescued = true;

            // A writer that comes and goes ends each wait of a reader on the FIFO.
            do
            {
                // Without O_NONBLOCK the watchdog would itself get stuck on a FIFO that nobody is
                // reading; with it the open just fails, and the loop tries again 100 ms later.
                const int fd = open (history.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                if (fd >= 0)
                    close (fd);
            } while (! done.wait_for (hold, std::chrono::milliseconds (100), [&] { return finished; }));
        });

    {
        PanelHarness h;
        auto* controller = h.startUpdate (a7WithBlocksOf (2));
        // A failure here must not leave the test early: destroying a thread that hasn't been
        // joined ends the whole process. That is why these checks are not assertions.
        EXPECT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
        EXPECT_EQ (h.panel->getExitStatus(), 0);
        h.destroy();
    }

    {
        // Setting the flag under the lock keeps the watchdog from missing the notification between
        // its look at the flag and its sleep.
        const std::lock_guard<std::mutex> hold (lock);
        finished = true;
    }

    done.notify_all();
    // The thread uses the locals above by reference, so it has to end before they go.
    watchdog.join();

    EXPECT_FALSE (rescued) << "the program hung on the history";
    EXPECT_TRUE (c.isStillThere (history));
    const auto errors = capture.getStderr();
    EXPECT_TRUE (errors.contains ("cannot write the update history to " + history.getFullPathName())) << errors;
    EXPECT_TRUE (errors.contains (" result=complete ")) << errors;
}

// The two kinds hold up a reader in different ways: a FIFO without a writer blocks the open, and
// /dev/zero has no end to read to. The check on the FIFO uses lstat, which doesn't follow a link
// put in its place.
INSTANTIATE_TEST_SUITE_P (
    Kinds, HistoryNotAFile,
    ::testing::Values (
        NotAFileCase{ "Fifo", [] (const juce::File& f) { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
                      [] (const juce::File& f)
                      {
                          struct stat info = {};
                          return lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
                      } },
        NotAFileCase{ "LinkToDevZero",
                      [] (const juce::File& f) { return symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; },
                      [] (const juce::File& f) { return f.isSymbolicLink(); } }),
    [] (const auto& info) { return std::string (info.param.name); });

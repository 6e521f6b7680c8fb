// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include <unistd.h>

// The whole update through the panel, its worker and the real HID path, against the virtual
// controller, which checks every record's index and CRC and keeps what it received.
namespace
{
ControllerSpec a7WithBlocksOf (int blockSize)
{
    auto spec = controllerSpec (MODEL_A7, 1, 0x0110);
    spec.blockSize = blockSize;
    return spec;
}

} // namespace

//==============================================================================
struct TransferCase
{
    const char* name;
    int mainBytes, usbBytes, blockSize;
};

void PrintTo (const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

class Transfer : public ::testing::TestWithParam<TransferCase>
{
};

TEST_P (Transfer, CompletesWithEveryRecordIntact)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, c.mainBytes, c.usbBytes)))
        return;

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (c.blockSize));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();

    EXPECT_EQ (controller->getErrorCount(), 0) << controller->describe();

    const int byteCounts[2] = { c.mainBytes, c.usbBytes };

    for (int j = 0; j < 2; ++j)
    {
        const auto component = controller->getComponent (j + 1);
        const auto expected = expectedImage (byteCounts[j], j);
        const int records = (int) expected.size() / 26;
        EXPECT_EQ (component.recordCount, records) << "component " << j + 1;
        EXPECT_EQ (component.recordsReceived, records) << "component " << j + 1;
        EXPECT_EQ (component.complete, records > 0) << "component " << j + 1;
        EXPECT_TRUE (component.image == expected) << "component " << j + 1;
    }

    // No start command for a component without records.
    const auto reports = controller->getReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports[0][0], 0xF0);
    EXPECT_EQ (reports[0][1], c.mainBytes > 0 ? 1 : 2);

    // The final screen has one button, which quits.
    EXPECT_FALSE (h.ok->isVisible());
    EXPECT_TRUE (h.cancel->isVisible());
}

INSTANTIATE_TEST_SUITE_P (Files, Transfer,
                          ::testing::Values (TransferCase{ "BlockSizeOne", 3 * 26, 2 * 26, 1 },
                                             TransferCase{ "CountAMultipleOfTheBlock", 32 * 26, 16 * 26, 16 },
                                             TransferCase{ "PartialLastBlockAndRecord", 2 * 26 + 5, 5 * 26 + 1, 2 },
                                             TransferCase{ "BlockLargerThanTheComponent", 3 * 26, 1, 64 },
                                             TransferCase{ "NoMainRecords", 0, 3 * 26, 2 },
                                             TransferCase{ "IndexAndCountPastOneByte", 600 * 26, 26, 300 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (TransferFaults, WrongIndexResendsTheSameRecord)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 6 * 26, 26)))
        return;

    // Reports: 1 start, 2 to 5 the first block; the second record is refused twice.
    PanelHarness h;
    auto* controller =
        h.startUpdate (a7WithBlocksOf (4), { { 3, { Fault::wrongIndex, 1 } }, { 4, { Fault::wrongIndex, 7 } } });

    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    const auto reports = controller->getReports();
    ASSERT_GE (reports.size(), 6u);

    for (size_t i : { 2u, 3u, 4u })
    {
        EXPECT_EQ (reports[i][0], 0xF1);
        EXPECT_EQ (reports[i][2], 2) << "report " << i + 1 << " carries in-block index 2";
        EXPECT_TRUE (std::equal (reports[i].begin() + 4, reports[i].end(), reports[2].begin() + 4));
    }

    EXPECT_EQ (controller->getComponent (1).image, expectedImage (6 * 26, 0));
}

struct FaultCase
{
    const char* name;
    int report; // the controller's output report that misbehaves, from 1
    Fault fault;
};

void PrintTo (const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransferFault : public ::testing::TestWithParam<FaultCase>
{
};

// MAIN has 5 records in blocks of 2: report 1 is the start command, 2 and 3 the first block,
// 4 and 5 the second, 6 the last record; USB follows with its start command as report 7.
TEST_P (TransferFault, EndsFailed)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 5 * 26, 2 * 26)))
        return;

    // Short waits: every case ends failed, on a time-out or sooner.
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (2), { { c.report, c.fault } }, { 400, 200 });

    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED)) << controller->describe();
    EXPECT_FALSE (controller->getComponent (2).complete);

    // An unplug ends the transfer as the controller's removal, not by a time-out.
    const bool unplugged = c.fault.kind == Fault::unplug || c.fault.kind == Fault::vanish;

    if (unplugged)
    {
        EXPECT_EQ (h.panel->getDeviceVersion(), -1);
    }

    // Final: nothing that happens on the bus changes it.
    if (unplugged)
    {
        h.testbed.plug (*controller);
        ASSERT_TRUE (runUntil ([&] { return controller->isPlugged(); }));
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (h.panel->getSequence(), SEQ_FAILED);
    EXPECT_TRUE (h.cancel->isVisible());
}

INSTANTIATE_TEST_SUITE_P (Faults, TransferFault,
                          ::testing::Values (FaultCase{ "WrongCodeAfterStart", 1, { Fault::wrongCode, 0xF9 } },
                                             FaultCase{ "WrongCodeWithinBlock", 2, { Fault::wrongCode, 0xFB } },
                                             FaultCase{ "WrongCodeAtEndOfBlock", 3, { Fault::wrongCode, 0xF9 } },
                                             FaultCase{ "WrongCodeAtEndOfComponent", 6, { Fault::wrongCode, 0xFB } },
                                             FaultCase{ "ComponentCodeAtEndOfBlock", 3, { Fault::wrongCode, 0xFC } },
                                             FaultCase{ "SilenceAfterStart", 1, { Fault::silence } },
                                             FaultCase{ "SilenceWithinBlock", 4, { Fault::silence } },
                                             FaultCase{ "UnplugWithinBlock", 2, { Fault::unplug } },
                                             FaultCase{ "UnplugAtEndOfBlock", 3, { Fault::unplug } },
                                             FaultCase{ "UnplugWithoutUdevEvent", 2, { Fault::vanish } },
                                             FaultCase{ "ReplugAtEndOfComponent", 6, { Fault::replug } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (TransferFaults, BlockSizeZeroFails)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 2 * 26, 26)))
        return;

    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (0));
    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED)) << controller->describe();
    EXPECT_EQ (controller->getReportCount(), 1);
}

TEST (TransferFaults, SilenceAtTheEndOfABlockWaitsUntilQuit)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 5 * 26, 26)))
        return;

    // Blocks of one record: every record ends a block, so only the start command's wait has a
    // limit; the first record is never answered.
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (1), { { 2, { Fault::silence } } }, { 10000, 50 });

    ASSERT_TRUE (h.waitForSequence (SEQ_UPDATING));
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() >= 2; }));

    // Far beyond the within-block time-out, the worker still waits for the end of the block.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    EXPECT_EQ (h.panel->getSequence(), SEQ_UPDATING);
    EXPECT_TRUE (h.panel->isThreadRunning());
    EXPECT_EQ (controller->getReportCount(), 2);

    // Quitting, as the system's quit command does, ends the worker before the panel goes.
    h.destroy();
}

TEST (TransferFaults, QuitMidTransferStopsTheWorker)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 200 * 26, 26)))
        return;

    auto spec = a7WithBlocksOf (8);
    spec.replyDelayMs = 2;
    PanelHarness h;
    auto* controller = h.startUpdate (spec);

    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() >= 10; }));
    h.destroy();

    const auto sent = controller->getReportCount();
    juce::Thread::sleep (200);
    EXPECT_EQ (controller->getReportCount(), sent);
    EXPECT_FALSE (controller->getComponent (1).complete);
}

//==============================================================================
// What was validated is what is sent, whatever happens to the files after the program read them.
struct FileChange
{
    const char* name;
    std::function<void (const juce::File&)> apply;
};

void PrintTo (const FileChange& c, std::ostream* os)
{
    *os << c.name;
}

class FilesChangedBeforeStart : public ::testing::TestWithParam<FileChange>
{
};

TEST_P (FilesChangedBeforeStart, SendTheValidatedImageWhole)
{
    const auto files = updateFiles (MODEL_A7, 5 * 26, 2 * 26);

    if (! runBesideUpdateFiles (files))
        return;

    PanelHarness h;
    auto* controller = h.showReady (a7WithBlocksOf (2));

    GetParam().apply (UpdateFileSet::getDirectory().getChildFile ("QXA7MAIN.UPD"));

    h.click (h.ok);
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << controller->describe();
    EXPECT_EQ (controller->getErrorCount(), 0) << controller->describe();
    EXPECT_EQ (controller->getComponent (1).image, expectedImage (5 * 26, 0));
    EXPECT_EQ (controller->getComponent (2).image, expectedImage (2 * 26, 1));
}

INSTANTIATE_TEST_SUITE_P (Files, FilesChangedBeforeStart,
                          ::testing::Values (
                              // As a package upgrade does: another valid file of the same size renamed into place.
                              FileChange{ "ReplacedByAnotherValidFile",
                                          [] (const juce::File& file)
                                          {
                                              const auto other = makeUpdFile (UpdateFileSet::getMagic (MODEL_A7, 0),
                                                                              "1.24", std::string (5 * 26, 'x'));
                                              const auto temporary = file.getSiblingFile ("new.tmp");
                                              ASSERT_TRUE (temporary.replaceWithData (other.data(), other.size()));
                                              ASSERT_TRUE (temporary.moveFileTo (file));
                                          } },
                              FileChange{ "TruncatedToNothing", [] (const juce::File& file)
                                          { ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), 0), 0); } },
                              FileChange{ "Deleted",
                                          [] (const juce::File& file) { ASSERT_TRUE (file.deleteFile()); } }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A report that comes after the last reply, before the worker has taken that reply: from the
// controller that restarts into its new firmware and is back at once, or from the controller still
// there. The reply is the worker's all the same.
struct LateReportCase
{
    const char* name;
    bool restarts;
};

void PrintTo (const LateReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportBeforeTheReplyIsTaken : public ::testing::TestWithParam<LateReportCase>
{
};

TEST_P (ReportBeforeTheReplyIsTaken, LeavesTheReplyToTheWorker)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 26, 26)))
        return;

    // Reports: 1 and 3 the start commands, 2 and 4 the one record of each component. Each reply
    // comes late, so that the test holds the hand-over before the last one arrives.
    auto spec = a7WithBlocksOf (16);
    spec.replyDelayMs = 1000;

    if (GetParam().restarts)
        spec.restartVersion = 0x0124;

    PanelHarness h;
    auto* controller = h.startUpdate (spec);
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() == 4; })) << controller->describe();

    {
        const juce::ScopedLock slowWorker (h.getHandOverLock());
        ASSERT_TRUE (runUntil ([&] { return h.isReplyPending(); })) << controller->describe();

        if (GetParam().restarts)
        {
            ASSERT_TRUE (runUntil ([&] { return h.panel->getDeviceVersion() == 124; }));
        }

        std::vector<uint8_t> report (32, 0);
        report[0] = 0x55;
        controller->sendInput (report);
        ASSERT_TRUE (flushMessages());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    ASSERT_TRUE (
        runUntil ([&] { return h.panel->getSequence() == SEQ_COMPLETE || h.panel->getSequence() == SEQ_FAILED; }))
        << controller->describe();
    EXPECT_EQ (h.panel->getSequence(), SEQ_COMPLETE) << controller->describe();
    EXPECT_EQ (h.panel->getExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P (Reports, ReportBeforeTheReplyIsTaken,
                          ::testing::Values (LateReportCase{ "FromTheControllerComeBack", true },
                                             LateReportCase{ "FromTheControllerStillThere", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (TransferTimeouts, TheProgramsOwnWaitsForAReply)
{
    const MainComponent::Timeouts defaults;
    EXPECT_EQ (defaults.afterStartCommand, 10000);
    EXPECT_EQ (defaults.withinBlock, 2000);

    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 4 * 26, 26)))
        return;

    // Every reply 3 s late: in time after the start command, too late within a block.
    auto spec = a7WithBlocksOf (16);
    spec.replyDelayMs = 3000;
    PanelHarness h;
    auto* controller = h.startUpdate (spec, {}, defaults);

    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED, 30000)) << controller->describe();
    const auto reports = controller->getReports();
    ASSERT_EQ (reports.size(), 2u) << controller->describe();
    EXPECT_EQ (reports[0][0], 0xF0);
    EXPECT_EQ (reports[1][0], 0xF1);
}

TEST (TransferProgress, TheBarShowsTheRecordsAcknowledged)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 4 * 26, 4 * 26)))
        return;

    // Reports 1 to 5 send MAIN, 6 starts USB, and the first USB record (7) is never answered.
    PanelHarness h;
    auto* controller = h.startUpdate (a7WithBlocksOf (16), { { 7, { Fault::silence } } }, { 400, 60000 });
    ASSERT_TRUE (runUntil ([&] { return controller->getReportCount() >= 7; })) << controller->describe();
    ASSERT_TRUE (h.waitForSequence (SEQ_UPDATING));

    // The bar is 360 wide and fills width - 4 from x = 2; it eases towards its value with a timer.
    const juce::Colour track (8, 8, 8);
    const auto filledUpTo = [&]
    {
        const auto image = h.progressBar->createComponentSnapshot (h.progressBar->getLocalBounds(), true, 1.0f);
        int x = image.getWidth() - 1;

        while (x > 0 && image.getPixelAt (x, 10) == track)
            --x;

        return x;
    };

    const int expected = 2 + (int) (356.0 * (4 + 1) / 8); // (MAIN count + 1) / total
    EXPECT_TRUE (runUntil ([&] { return filledUpTo() >= expected - 1; }, 10000)) << filledUpTo();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_NEAR (filledUpTo(), expected, 1);
    EXPECT_TRUE (h.progressBar->isVisible());
}

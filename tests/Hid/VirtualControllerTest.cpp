// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"
#include "HostSide.h"

#include "Common/UpdateFiles.h"
#include "Common/includes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The virtual controller itself, driven through the real HID path as the program will drive it.
namespace
{
// Each test plays both sides: the host sends reports through the HID path, and the controller
// object shows what arrived and how it was answered.
class VirtualControllerTest : public MockedHid
{
protected:
    // The host goes first. Left to its member destructor it would live on past
    // MockedHid::TearDown().
    void TearDown() override
    {
        host.reset();
        MockedHid::TearDown();
    }

    // A single null check in the test covers both a failed attach and a failed open. The host
    // always opens MODEL_A7, so the spec must be of that model.
    VirtualController* attachAndOpen (ControllerSpec spec)
    {
        auto* controller = testbed->attach (spec);
        return controller != nullptr && host->open (MODEL_A7) ? controller : nullptr;
    }

    // -1 is no byte value, so a missing or empty reply fails a comparison with any expected code.
    static int code (const std::optional<std::vector<uint8_t>>& reply)
    {
        return reply && ! reply->empty() ? (*reply)[0] : -1;
    }

    // The value lies in bytes 2 and 3, low byte first: 0x10 and 0x00 give 16. A reply shorter than
    // four bytes gives -1.
    static int value (const std::optional<std::vector<uint8_t>>& reply)
    {
        return reply && reply->size() >= 4 ? (*reply)[2] | ((*reply)[3] << 8) : -1;
    }

    std::unique_ptr<HostSide> host = std::make_unique<HostSide>();
};
} // namespace

TEST (VirtualControllerCrc, IsTheProgramsCrc)
{
    std::vector<uint8_t> bytes (300);

    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t) (i * 37 + 11);

    for (int length : { 1, 26, 300 })
        EXPECT_EQ (virtualControllerCrc (bytes.data(), (size_t) length), UpdateFileSet::calcCRC (bytes.data(), length));
}

TEST_F (VirtualControllerTest, AnswersAWholeTransferBlockByBlockAndKeepsTheImages)
{
    auto spec = controller (MODEL_A7, 1);
    spec.blockSize = 4;
    auto* a7 = attachAndOpen (spec);
    ASSERT_NE (a7, nullptr);

    // A partial last block in MAIN; a record count that is a multiple of the block size in USB.
    const auto main = HostSide::makeRecords (1, 10);
    // In blocks of 4, ten records split into 4, 4 and 2, while eight fill two blocks exactly, so
    // that the last record ends a block and the component at once.
    const auto usb = HostSide::makeRecords (2, 8);

    std::vector<int> codes;
    codes.push_back (code (host->exchange (HostSide::startCommand (1, 10))));

    // The index counts from 1 within each block: n = 3 gives 4, and n = 4 gives 1 again. Records
    // lie 26 bytes apart in the image.
    for (int n = 0; n < 10; ++n)
        codes.push_back (code (host->exchange (HostSide::dataReport (1, n % 4 + 1, main.data() + n * 26))));

    // 0xF8 answers the start command, 0xF9 a record inside a block, 0xFB the fourth and the eighth
    // record, which fill their blocks, and 0xFC the tenth, which ends the component in a block
    // only half full.
    EXPECT_EQ (codes, (std::vector<int>{ 0xF8, 0xF9, 0xF9, 0xF9, 0xFB, 0xF9, 0xF9, 0xF9, 0xFB, 0xF9, 0xFC }));
    EXPECT_TRUE (host->sendComponent (2, usb));

    EXPECT_EQ (a7->getErrorCount(), 0);
    // Read after both transfers, so that the second is shown to leave the image of the first
    // alone.
    const auto first = a7->getComponent (1);
    const auto second = a7->getComponent (2);
    EXPECT_TRUE (first.complete && second.complete);
    EXPECT_EQ (first.recordsReceived, 10);
    EXPECT_EQ (first.image, main);
    EXPECT_EQ (second.image, usb);
}

TEST_F (VirtualControllerTest, ARecordWithAWrongIndexOrCrcIsNotTaken)
{
    auto* a7 = attachAndOpen (controller (MODEL_A7, 1));
    ASSERT_NE (a7, nullptr);
    const auto records = HostSide::makeRecords (1, 3);

    const auto ready = host->exchange (HostSide::startCommand (1, 3));
    EXPECT_EQ (code (ready), 0xF8);
    // The reply to a start command carries the block size, 16 where the spec sets no other. The
    // replies to records carry the index of the last record taken.
    EXPECT_EQ (value (ready), 16);

    const auto first = host->exchange (HostSide::dataReport (1, 1, records.data()));
    EXPECT_EQ (code (first), 0xF9);
    EXPECT_EQ (value (first), 1);

    // The second record's bytes under index 3 while 2 is due: only the index is wrong. The code
    // stays 0xF9, so the host can tell the refusal only by the value, still 1.
    const auto skipped = host->exchange (HostSide::dataReport (1, 3, records.data() + 26));
    EXPECT_EQ (code (skipped), 0xF9);
    EXPECT_EQ (value (skipped), 1);

    auto damaged = HostSide::dataReport (1, 2, records.data() + 26);
    // One bit flipped in the last of the 32 bytes. The index is the one due, so nothing but the
    // CRC can give the damage away.
    damaged[31] ^= 0x01;
    const auto refused = host->exchange (damaged);
    EXPECT_EQ (code (refused), 0xF9);
    EXPECT_EQ (value (refused), 1);

    // The same record undamaged is taken, so a refusal does not move the controller on.
    const auto second = host->exchange (HostSide::dataReport (1, 2, records.data() + 26));
    EXPECT_EQ (code (second), 0xF9);
    EXPECT_EQ (value (second), 2);

    // Two refusals, and two of the three announced records taken, so the component stays
    // incomplete.
    EXPECT_EQ (a7->getErrorCount(), 2);
    EXPECT_EQ (a7->getComponent (1).recordsReceived, 2);
    EXPECT_FALSE (a7->getComponent (1).complete);
}

TEST_F (VirtualControllerTest, MisbehavesOnCommand)
{
    auto* a7 = attachAndOpen (controller (MODEL_A7, 1));
    ASSERT_NE (a7, nullptr);
    const auto records = HostSide::makeRecords (1, 20);
    // n counts from 0 and the index from 1. It never has to wrap here, as the test stays within
    // the first block of 16.
    auto record = [&] (int n) { return HostSide::dataReport (1, n + 1, records.data() + n * 26); };

    // Faults go by the number of the report, and the start command is report 1. Report 2 is record
    // 0, report 3 is record 1, report 4 is record 1 again, report 5 is record 2 and report 6 is
    // record 3.
    a7->addFault (2, { Fault::wrongCode, 0x55 });
    a7->addFault (3, { Fault::wrongIndex, 7 });
    a7->addFault (6, { Fault::silence });

    EXPECT_EQ (code (host->exchange (HostSide::startCommand (1, 20))), 0xF8);

    const auto wrongCode = host->exchange (record (0));
    EXPECT_EQ (code (wrongCode), 0x55);
    // A wrong code changes the reply only: the record was taken, as the value 1 shows.
    EXPECT_EQ (value (wrongCode), 1);

    const auto wrongIndex = host->exchange (record (1));
    EXPECT_EQ (code (wrongIndex), 0xF9);
    EXPECT_EQ (value (wrongIndex), 7);
    // With a wrong index the record itself is not taken either, so the count stays at 1.
    EXPECT_EQ (a7->getComponent (1).recordsReceived, 1);

    // Sent again, as the host does, the record is taken.
    EXPECT_EQ (value (host->exchange (record (1))), 2);

    a7->setReplyDelay (200);
    EXPECT_EQ (value (host->exchange (record (2))), 3);
    a7->setReplyDelay (0);

    // Silent from the 6th report on: the next input is one sent after it.
    ASSERT_TRUE (host->getCtrl().setData (record (3).data(), 32));
    // setData() sends without waiting for an answer, which exchange() would expect in vain here.
    ASSERT_TRUE (host->getCtrl().setData (record (4).data(), 32));
    // 0x77 marks the end of the silence: if it is the next input the host reads, neither of the
    // two records was answered.
    a7->sendInput ({ 0x77 });
    EXPECT_EQ (code (host->nextInput()), 0x77);
    // A silent controller still takes records: three before the silence and two during it.
    EXPECT_EQ (a7->getComponent (1).recordsReceived, 5);
}

TEST_F (VirtualControllerTest, UnplugsOrComesBackAsANewNodeOnCommand)
{
    auto* a7 = attachAndOpen (controller (MODEL_A7, 1, 0x0123));
    ASSERT_NE (a7, nullptr);
    // A copy, to compare with the node that the controller has after the replug.
    const auto firstNode = a7->getDevnode();

    // The count of reports runs on across the replug: the first report on the new node is number
    // 3, and number 4 unplugs the controller for good.
    a7->addFault (2, { Fault::replug });
    a7->addFault (4, { Fault::unplug });

    EXPECT_EQ (code (host->exchange (HostSide::startCommand (1, 5))), 0xF8);
    // The report that sets off the fault is counted but gets no reply.
    EXPECT_EQ (host->exchange (HostSide::startCommand (1, 5)), std::nullopt);
    // The next exchange goes through the new node, so the host must first have seen the old one go
    // and the new one match.
    ASSERT_TRUE (runUntil ([&] { return host->removals == 1 && host->matchings == 1; }));
    EXPECT_NE (a7->getDevnode(), firstNode);
    EXPECT_EQ (host->getCtrl().getVersion(), 123);

    EXPECT_EQ (code (host->exchange (HostSide::startCommand (1, 5))), 0xF8);
    EXPECT_EQ (host->exchange (HostSide::startCommand (1, 5)), std::nullopt);
    ASSERT_TRUE (runUntil ([&] { return host->removals == 2; }));
    EXPECT_FALSE (a7->isPlugged());
    EXPECT_EQ (a7->getReportCount(), 4);
}

TEST_F (VirtualControllerTest, SeveralControllersAnswerEachOnItsOwnNodeAsTheKernelWouldWrite)
{
    std::vector<VirtualController*> controllers;

    for (int model : { MODEL_A7, MODEL_R5, MODEL_NOVA })
    {
        auto spec = controller (model, model);
        // A different block size for each model lets the start reply show which controller sent
        // it.
        spec.blockSize = model * 10;
        controllers.push_back (testbed->attach (spec));
        ASSERT_NE (controllers.back(), nullptr);
    }

    for (auto* virtualController : controllers)
    {
        // Non-blocking, with poll() before each read, so that a missing reply fails the test
        // instead of hanging it.
        const int fd = open (virtualController->getDevnode().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE (fd, 0);

        // With the report number 0 first, as hidraw takes it; then without, taken whole.
        auto numbered = HostSide::startCommand (1, 1);
        numbered.insert (numbered.begin(), 0);
        const auto whole = HostSide::startCommand (2, 1);
        EXPECT_EQ (write (fd, numbered.data(), numbered.size()), 33);
        EXPECT_EQ (write (fd, whole.data(), whole.size()), 32);

        for (int reply = 0; reply < 2; ++reply)
        {
            pollfd ready{ fd, POLLIN, 0 };
            ASSERT_EQ (poll (&ready, 1, 20000), 1);
            uint8_t bytes[64];
            // A read hands over one report at a time, although the buffer has room for both
            // replies.
            ASSERT_EQ (read (fd, bytes, sizeof (bytes)), 32);
            EXPECT_EQ (bytes[0], 0xF8);
            EXPECT_EQ (bytes[2], virtualController->getSpec().blockSize);
        }

        close (fd);
        // Both writes are kept as the same 32-byte form: the leading report number is gone from
        // the first.
        EXPECT_EQ (virtualController->getReports(),
                   (std::vector<std::vector<uint8_t>>{ HostSide::startCommand (1, 1), whole }));
        // The start command alone sets the record count; no record was sent.
        EXPECT_EQ (virtualController->getComponent (2).recordCount, 1);
    }
}

// What an open hidraw node does when its device is unplugged, as Linux 6.1 does it with a real USB
// HID device (tests/kernel checks the same there): a waiting poll() wakes, reads fail with EIO,
// writes with ENODEV, and the node is gone at once, whether or not udev ever tells of it. The
// kernel wakes poll() with POLLERR and POLLHUP; the testbed's node, a PTY, can only say POLLIN
// (closing the PTY's master would break umockdev's own books), so that is left to tests/kernel.
TEST_F (VirtualControllerTest, AnUnpluggedNodeFailsAsTheKernelsDoes)
{
    for (const bool announced : { true, false })
    {
        SCOPED_TRACE (announced ? "announced by udev" : "not announced");
        auto* a7 = testbed->attach (controller (MODEL_A7, announced ? 1 : 2));
        ASSERT_NE (a7, nullptr);
        const auto node = a7->getDevnode();
        // Opened before the unplugging, since the test is about a descriptor that is already held.
        const int fd = open (node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE (fd, 0);

        testbed->unplug (*a7, announced);

        pollfd waiting{ fd, POLLIN, 0 };
        ASSERT_EQ (poll (&waiting, 1, 20000), 1);

        uint8_t bytes[64] = {};
        // Cleared before each call, so that a value left by an earlier one cannot pass for the
        // expected error.
        errno = 0;
        EXPECT_EQ (read (fd, bytes, sizeof (bytes)), -1);
        EXPECT_EQ (errno, EIO);
        errno = 0;
        EXPECT_EQ (write (fd, bytes, 33), -1);
        EXPECT_EQ (errno, ENODEV);

        errno = 0;
        // The open must fail, but the check lets the test run on, so a descriptor it might yield
        // is closed below.
        const int again = open (node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ (again, -1);
        EXPECT_EQ (errno, ENOENT);

        if (again >= 0)
            close (again);

        close (fd);
    }
}

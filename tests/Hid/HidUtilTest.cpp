// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/includes.h"
#include "HidDeviceIds.h"
#include "HidUtil/HidUtil.h"

#include <ctime>
#include <numeric>

namespace
{
// Runs HidUtil against virtual controllers and judges it by what its handler hears and what it
// then reports of the device. A test attaches controllers, calls initialize(), and waits with
// runUntil() for a counter in RecordingHandler to reach the number expected. Where a notice must
// not come, it empties the message queue or runs the loop for a fixed time before it looks at the
// counter. The bcdDevice version tells the controllers apart.
class HidUtilTest : public MockedHid
{
protected:
    void TearDown() override
    {
        // HidUtil goes first, while the handler, the message loop and the testbed it works with
        // still exist. Left to the destructors, the handler would go before it.
        util.reset();
        MockedHid::TearDown();
    }

    // Built with the fixture, thus before SetUp() has made the testbed and the message loop; each
    // test calls initialize() once both are there.
    std::unique_ptr<HidUtil> util = std::make_unique<HidUtil>();
    RecordingHandler handler;
};

std::vector<uint8_t> pattern (size_t length)
{
    // The bytes count up from 0x40, so 100 of them end at 0xA3. No value repeats within 256 bytes,
    // so a shifted or misplaced copy shows up in a comparison.
    std::vector<uint8_t> bytes (length);
    std::iota (bytes.begin(), bytes.end(), (uint8_t) 0x40);
    return bytes;
}
} // namespace

TEST_F (HidUtilTest, OfTwoControllersTheLowerLocationIsHeldAndTheOtherWaitsForItsOwnNotice)
{
    // The controller on the higher port is attached first, so a choice by order of arrival would
    // give 103 instead of 102.
    auto* far = testbed->attach (controller (MODEL_A7, 3, 0x0103));
    auto* near = testbed->attach (controller (MODEL_A7, 2, 0x0102));
    ASSERT_TRUE (far != nullptr && near != nullptr);

    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    EXPECT_TRUE (util->deviceMatching());
    EXPECT_EQ (util->deviceVersion(), 102);

    // The notices for both controllers, held or not, change nothing.
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (handler.matchings, 0);

    // The other controller is still plugged in, yet HidUtil does not fall back on it: the version
    // stays 0 until that controller sends a new notice.
    testbed->unplug (*near);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (handler.matchings, 0);
    EXPECT_EQ (util->deviceVersion(), 0);

    // Plugged in again, the other one is named by a notice of its own.
    testbed->replug (*far);
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (util->deviceVersion(), 103);
    EXPECT_EQ (handler.removals, 1);
}

class ServedModel : public HidUtilTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (ServedModel, OnlyTheControllerOfTheServedModelIsTakenAtStartOrLater)
{
    const int model = GetParam();
    // Each of these two fails on one point only: the first has the right product under another
    // vendor, the second the right vendor with another product.
    ControllerSpec foreign = controller (MODEL_A7, 4, 0x0999);
    foreign.vendorId = 0x046d;
    ControllerSpec unknownProduct = controller (MODEL_A7, 5, 0x0998);
    unknownProduct.productId = 0x0999;

    // Each model's controller shows the model id in its version.
    for (auto spec : { controller (MODEL_A7, 1, 0x0001), controller (MODEL_R5, 2, 0x0002),
                       controller (MODEL_NOVA, 3, 0x0003), foreign, unknownProduct })
        ASSERT_NE (testbed->attach (spec), nullptr);

    ASSERT_TRUE (util->initialize (&handler, model));
    EXPECT_EQ (util->deviceMatching(), model != MODEL_NONE);
    // The models count from 0 to 3, so the version read back names the model that was taken. For
    // MODEL_NONE it is 0 because nothing is held.
    EXPECT_EQ (util->deviceVersion(), model);

    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (handler.matchings, 0);

    // With MODEL_NONE the product sought is 0: no controller will ever do.
    if (model == MODEL_NONE)
        return;

    // Plugged in again, none of the others is taken either.
    testbed->unplug (*testbed->getControllers()[(size_t) model - 1]);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));

    // The held controller has just been unplugged and is left out; bringing it back would be a
    // legitimate match and spoil the count.
    for (const auto& virtualController : testbed->getControllers())
        if (virtualController->isPlugged())
            testbed->replug (*virtualController);

    // A controller of the model that comes last is taken: every event before it has been seen.
    ASSERT_NE (testbed->attach (controller (model, 6, 0x0777)), nullptr);
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (util->deviceVersion(), 777);
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (handler.matchings, 1);
}

INSTANTIATE_TEST_SUITE_P (HidUtil, ServedModel, ::testing::Values (MODEL_NONE, MODEL_A7, MODEL_R5, MODEL_NOVA));

TEST_F (HidUtilTest, ArrivalAndRemovalAreNotifiedAfterTheDeviceIsTakenOrLetGo)
{
    ASSERT_TRUE (util->initialize (&handler, MODEL_R5));
    EXPECT_FALSE (util->deviceMatching());

    // Each starts with a value the callbacks must change, so a callback that never ran cannot pass
    // for one that saw the right state.
    int version = -1;
    unsigned int inputLength = 99;
    bool sent = true;
    unsigned char buffer[64];
    auto report = pattern (32);

    handler.onMatching = [&]
    {
        version = util->deviceVersion();
        inputLength = util->deviceInput (buffer, sizeof (buffer));
    };
    handler.onRemoval = [&]
    {
        version = util->deviceVersion();
        inputLength = util->deviceInput (buffer, sizeof (buffer));
        sent = util->deviceOutput (report.data(), 32);
    };

    auto* r5 = testbed->attach (controller (MODEL_R5, 1, 0x0123));
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (version, 123);
    EXPECT_EQ (inputLength, 0u);

    // This report is stored before the unplug, so the length of 0 seen inside onRemoval shows that
    // the old input is no longer offered once the device is let go.
    r5->sendInput (pattern (8));
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 1; }));

    testbed->unplug (*r5);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    EXPECT_EQ (version, 0);
    EXPECT_EQ (inputLength, 0u);
    EXPECT_FALSE (sent);
    EXPECT_EQ (r5->getReportCount(), 0);
    EXPECT_EQ (handler.matchings, 1);
}

TEST_F (HidUtilTest, InputReportsAreCopiedAsOftenAsAskedAndCappedAt64Bytes)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());

    unsigned char buffer[256];
    // No report has come yet, so there is nothing to copy. A null buffer also gives 0.
    EXPECT_EQ (util->deviceInput (buffer, sizeof (buffer)), 0u);
    EXPECT_EQ (util->deviceInput (nullptr, 16), 0u);

    const auto report = pattern (32);
    a7->sendInput (report);
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 1; }));
    ASSERT_EQ (util->deviceInput (buffer, sizeof (buffer)), 32u);
    EXPECT_TRUE (std::equal (report.begin(), report.end(), buffer));
    EXPECT_EQ (util->deviceInput (buffer, 0), 0u);

    // Reading does not consume the report.
    for (int i = 0; i < 2; ++i)
    {
        unsigned char part[16] = {};
        ASSERT_EQ (util->deviceInput (part, sizeof (part)), 16u);
        EXPECT_TRUE (std::equal (part, part + 16, report.begin()));
    }

    // An empty report still counts as an input and replaces the stored one, so the 32 bytes from
    // before are no longer returned.
    a7->sendInput ({});
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 2; }));
    EXPECT_EQ (util->deviceInput (buffer, sizeof (buffer)), 0u);

    const auto longReport = pattern (100);
    // The buffer has room for all 100 bytes, so the limit of 64 comes from HidUtil. The first 64
    // bytes are kept and the rest are dropped.
    a7->sendInput (longReport);
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 3; }));
    ASSERT_EQ (util->deviceInput (buffer, sizeof (buffer)), 64u);
    EXPECT_TRUE (std::equal (buffer, buffer + 64, longReport.begin()));
}

TEST_F (HidUtilTest, VersionIsTheBcdReleaseNumberReadDigitByDigit)
{
    ASSERT_TRUE (util->initialize (&handler, MODEL_NOVA));
    ASSERT_FALSE (util->deviceMatching());

    // Each hex digit counts as a decimal place, even above 9: 0x001F is 1 * 10 + 15 = 25, and
    // 0xFFFF is 15 * 1111 = 16665. A version of -1 must read as 0.
    const struct
    {
        int bcd;
        int version;
    } cases[] = { { 0x0123, 123 }, { 0x0100, 100 }, { 0x001F, 25 }, { 0x1999, 1999 }, { 0xFFFF, 16665 }, { -1, 0 } };
    int port = 1;

    for (const auto& c : cases)
    {
        auto* nova = testbed->attach (controller (MODEL_NOVA, port++, c.bcd));
        // The port has already moved on in the attach() call, so port - 1 is the number of this
        // round: the first uses port 1 and waits for one matching.
        ASSERT_TRUE (runUntil ([&] { return handler.matchings == port - 1; }));
        EXPECT_EQ (util->deviceVersion(), c.version) << "bcdDevice " << c.bcd;

        testbed->unplug (*nova);
        ASSERT_TRUE (runUntil ([&] { return handler.removals == port - 1; }));
    }
}

TEST_F (HidUtilTest, OutputReportsGoOutWithTheReportNumberFirstAndEmptyOnesAreRefused)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());

    auto report = pattern (32);
    EXPECT_FALSE (util->deviceOutput (nullptr, 32));
    EXPECT_FALSE (util->deviceOutput (report.data(), 0));
    EXPECT_TRUE (util->deviceOutput (report.data(), 32));

    // One write in all, so the two refused calls sent nothing. It holds 33 bytes: the report
    // number 0, then the 32 bytes of the report.
    ASSERT_EQ (a7->getWrites().size(), 1u);
    EXPECT_EQ (a7->getWrites()[0].size(), 33u);
    EXPECT_EQ (a7->getWrites()[0][0], 0);
    ASSERT_EQ (a7->getReports().size(), 1u);
    EXPECT_EQ (a7->getReports()[0], report);
}

TEST_F (HidUtilTest, NothingIsNotifiedOrSentAfterFinalize)
{
    auto* first = testbed->attach (controller (MODEL_A7, 1, 0x0111));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());
    ASSERT_TRUE (flushMessages());

    // The second call checks that finalize() may be repeated.
    util->finalize();
    util->finalize();

    auto report = pattern (32);
    EXPECT_FALSE (util->deviceOutput (report.data(), 32));
    EXPECT_EQ (util->deviceVersion(), 0);
    EXPECT_EQ (first->getReportCount(), 0);

    // A new active instance takes the controller over and hears what follows.
    HidUtil observer;
    RecordingHandler observed;
    ASSERT_TRUE (observer.initialize (&observed, MODEL_A7));
    ASSERT_TRUE (observer.deviceMatching());
    EXPECT_EQ (observer.deviceVersion(), 111);

    first->sendInput (pattern (32));
    ASSERT_TRUE (runUntil ([&] { return observed.inputs == 1; }));
    testbed->unplug (*first);
    // Attached without waiting for the removal to be handled: the observer must let go of the
    // first controller and still take this one.
    testbed->attach (controller (MODEL_A7, 2, 0x0222));
    ASSERT_TRUE (runUntil ([&] { return observed.matchings == 1; }));
    EXPECT_EQ (observed.removals, 1);
    EXPECT_EQ (observer.deviceVersion(), 222);

    EXPECT_EQ (handler.removals + handler.matchings + handler.inputs, 0);
}

TEST_F (HidUtilTest, ARefusedInstanceLeavesTheActiveOneAndItsRegistrationsAlone)
{
    auto* first = testbed->attach (controller (MODEL_A7, 1));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());

    {
        HidUtil refused;
        RecordingHandler refusedHandler;
        EXPECT_FALSE (refused.initialize (&refusedHandler, MODEL_A7));
        // Neither this call nor the destructor at the end of the block may disturb the active
        // instance. The input, the removal and the matching that follow must all still reach its
        // handler.
        refused.finalize();
    }

    first->sendInput (pattern (32));
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 1; }));

    testbed->unplug (*first);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));

    testbed->attach (controller (MODEL_A7, 2, 0x0222));
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (util->deviceVersion(), 222);
}

// The node's error comes with every unplug; the flags say when udev's event joins it: at once,
// later, or not at all.
struct RemovalCase
{
    const char* name;
    bool announced;     // udev's "remove" events come with the unplug
    bool announceLater; // they come after the node's error has been handled
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo (const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Removal : public HidUtilTest, public ::testing::WithParamInterface<RemovalCase>
{
};

TEST_P (Removal, IsHeardOnceWhicheverSignComesFirst)
{
    const auto& c = GetParam();
    auto* a7 = testbed->attach (controller (MODEL_A7, 1, 0x0101));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());

    testbed->unplug (*a7, c.announced);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    EXPECT_EQ (util->deviceVersion(), 0);

    if (c.announceLater)
        testbed->announceUnplug (*a7);

    // A second notice that must not come cannot be waited for, so the loop runs for a fixed time
    // in which a late sign would be handled.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (handler.removals, 1);

    // The next controller is taken as usual.
    ASSERT_NE (testbed->attach (controller (MODEL_A7, 2, 0x0202)), nullptr);
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (util->deviceVersion(), 202);
    EXPECT_EQ (handler.removals, 1);
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P (HidUtil, Removal,
                          ::testing::Values (RemovalCase{ "NodeErrorAndUdevEventTogether", true, false },
                                             RemovalCase{ "NodeErrorWithoutUdevEvent", false, false },
                                             RemovalCase{ "NodeErrorThenUdevEvent", false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HidUtilTest, ADeadNodeIsNotPolledWhileUdevIsSilent)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    ASSERT_TRUE (util->initialize (&handler, MODEL_A7));
    ASSERT_TRUE (util->deviceMatching());
    // Work left over from the start is done now, so that it does not count in the CPU time
    // measured below.
    ASSERT_TRUE (flushMessages());

    // The node now reports its error to every poll(); udev says nothing for a second.
    testbed->unplug (*a7, false);
    // This clock adds up the CPU time of all threads in the process; time spent asleep in poll()
    // does not count.
    const auto cpuTime = []
    {
        timespec now{};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    };
    const double cpuBefore = cpuTime();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const double cpuSpent = cpuTime() - cpuBefore;

    // A loop that spins on the node takes the whole second.
    EXPECT_LT (cpuSpent, 0.3) << "CPU seconds in one second of the message loop";

    // Whether the removal was notified during the silent second or only after this event, the
    // total must be one.
    testbed->announceUnplug (*a7);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (handler.removals, 1);
}

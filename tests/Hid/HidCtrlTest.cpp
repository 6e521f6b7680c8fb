// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/HidCtrl.h"
#include "Common/includes.h"
#include "HidUtil/HidUtil.h"

namespace
{
// Drives a HidCtrl against virtual controllers and checks the state, version, length and data it
// exposes. A test attaches a controller, initializes ctrl with a RecordingHandler, then sends
// input, unplugs or plugs in on the testbed's side. Notifications arrive later than the act that
// causes them, so a test waits with runUntil or flushMessages before it looks at the outcome.
class HidCtrlTest : public MockedHid
{
protected:
    void TearDown() override
    {
        // As a member, ctrl would outlive TearDown and, being declared before handler, would also
        // be destroyed after it. Resetting it here ends it while both the handler and the base
        // fixture's set-up still exist.
        ctrl.reset();
        MockedHid::TearDown();
    }

    std::unique_ptr<HidCtrl> ctrl = std::make_unique<HidCtrl>();
    RecordingHandler handler;
    // A start report: 0xF0, component 1, then the record count 4 with its low byte first; the rest
    // is zero.
    unsigned char report[32] = { 0xF0, 1, 4, 0 };
};
} // namespace

TEST_F (HidCtrlTest, WithoutAControllerItStartsDisconnectedAndRefusesToSend)
{
    // A missing controller is no failure of initialize; only the state tells.
    EXPECT_TRUE (ctrl->initialize (&handler, MODEL_A7));
    EXPECT_EQ (ctrl->getState(), HID_STATE_DISCONNECTED);
    EXPECT_EQ (ctrl->getVersion(), 0);
    EXPECT_EQ (ctrl->getLength(), 0);

    EXPECT_FALSE (ctrl->setData (report, sizeof (report)));
    EXPECT_EQ (ctrl->getState(), HID_STATE_DISCONNECTED);
}

TEST_F (HidCtrlTest, AControllerAttachedAtStartIsConnectedAndNothingIsHeard)
{
    testbed->attach (controller (MODEL_R5, 1, 0x0123));

    EXPECT_TRUE (ctrl->initialize (&handler, MODEL_R5));
    EXPECT_EQ (ctrl->getState(), HID_STATE_CONNECTED);
    // The device's version 0x0123 is read digit by digit as 123, not as its binary value 291.
    EXPECT_EQ (ctrl->getVersion(), 123);
    EXPECT_EQ (ctrl->getLength(), 0);

    // Without the flush, a notification still queued would go unseen and the zero below would
    // prove nothing.
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (handler.removals + handler.matchings + handler.inputs, 0);
}

TEST_F (HidCtrlTest, SendingMarksOutputSentAlsoWhenTheSendFails)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    ASSERT_TRUE (ctrl->initialize (&handler, MODEL_A7));

    EXPECT_TRUE (ctrl->setData (report, sizeof (report)));
    EXPECT_EQ (ctrl->getState(), HID_STATE_OUTPUT_SENT);
    EXPECT_EQ (a7->getReportCount(), 1);

    // Unplugged, but the removal has not been handled yet: the send fails and the state stays.
    testbed->unplug (*a7);
    EXPECT_FALSE (ctrl->setData (report, sizeof (report)));
    EXPECT_EQ (ctrl->getState(), HID_STATE_OUTPUT_SENT);

    // Handling the removal, not the failed send, is what moves the state to disconnected.
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    EXPECT_EQ (ctrl->getState(), HID_STATE_DISCONNECTED);
}

TEST_F (HidCtrlTest, EachNotificationFindsTheFieldsUpdated)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1, 0x0104));
    ASSERT_TRUE (ctrl->initialize (&handler, MODEL_A7));

    struct Seen
    {
        int state = -1, version = -1, length = -1;
        std::vector<uint8_t> data;
    } seen;

    // Copies the fields from inside each callback, so the checks see what a handler would see at
    // that moment. It takes 64 bytes of data whatever the length says.
    auto look = [&]
    {
        seen = { ctrl->getState(), ctrl->getVersion(), ctrl->getLength(),
                 std::vector<uint8_t> (ctrl->getData(), ctrl->getData() + 64) };
    };
    handler.onRemoval = look;
    handler.onMatching = look;
    handler.onInput = look;

    std::vector<uint8_t> input (32);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (uint8_t) (0xA0 + i);

    a7->sendInput (input);
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 1; }));
    EXPECT_EQ (seen.length, 32);
    EXPECT_TRUE (std::equal (input.begin(), input.end(), seen.data.begin()));

    // An empty report still counts as an input, and the length must drop from 32 to 0.
    a7->sendInput ({});
    ASSERT_TRUE (runUntil ([&] { return handler.inputs == 2; }));
    EXPECT_EQ (seen.length, 0);
    EXPECT_EQ (seen.state, HID_STATE_CONNECTED);

    // Puts the state at output sent, so that the removal has to reset it from there.
    ASSERT_TRUE (ctrl->setData (report, sizeof (report)));
    testbed->unplug (*a7);
    ASSERT_TRUE (runUntil ([&] { return handler.removals == 1; }));
    EXPECT_EQ (seen.state, HID_STATE_DISCONNECTED);
    EXPECT_EQ (seen.version, 0);
    EXPECT_EQ (seen.length, 0);
    // The whole buffer must read zero after a removal, whatever earlier inputs left in it.
    EXPECT_EQ (seen.data, std::vector<uint8_t> (64, 0));

    // A different controller plugged in later is taken up without a second initialize.
    auto spec = controller (MODEL_A7, 2, 0x0205);
    testbed->attach (spec);
    ASSERT_TRUE (runUntil ([&] { return handler.matchings == 1; }));
    EXPECT_EQ (seen.state, HID_STATE_CONNECTED);
    EXPECT_EQ (seen.version, 205);
    EXPECT_EQ (seen.length, 0);
}

TEST_F (HidCtrlTest, FinalizeTwiceThenDestroyIsHarmlessAndSilences)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1, 0x0123));
    ASSERT_TRUE (ctrl->initialize (&handler, MODEL_A7));

    ctrl->finalize();
    ctrl->finalize();
    // Finalizing keeps the last state and version, yet sending is refused and no report reaches
    // the controller.
    EXPECT_EQ (ctrl->getState(), HID_STATE_CONNECTED);
    EXPECT_EQ (ctrl->getVersion(), 123);
    EXPECT_FALSE (ctrl->setData (report, sizeof (report)));
    EXPECT_EQ (a7->getReportCount(), 0);

    // Another controller object can take over at once: the first has let go of everything.
    HidCtrl next;
    RecordingHandler nextHandler;
    ASSERT_TRUE (next.initialize (&nextHandler, MODEL_A7));
    EXPECT_EQ (next.getState(), HID_STATE_CONNECTED);

    a7->sendInput ({ 1, 2, 3 });
    ASSERT_TRUE (runUntil ([&] { return nextHandler.inputs == 1; }));
    ctrl.reset();
    // The input sent after finalize went to nextHandler alone.
    EXPECT_EQ (handler.removals + handler.matchings + handler.inputs, 0);
}

TEST_F (HidCtrlTest, InitializeIsRefusedWhileAnotherManagerIsActive)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    HidUtil active;
    RecordingHandler activeHandler;
    ASSERT_TRUE (active.initialize (&activeHandler, MODEL_A7));
    ASSERT_TRUE (active.deviceMatching());

    EXPECT_FALSE (ctrl->initialize (&handler, MODEL_A7));
    EXPECT_EQ (ctrl->getState(), HID_STATE_DISCONNECTED);
    EXPECT_FALSE (ctrl->setData (report, sizeof (report)));
    // Destroying the refused object must not take down the active manager: the input and the
    // removal below still have to reach activeHandler.
    ctrl.reset();

    a7->sendInput ({ 1 });
    ASSERT_TRUE (runUntil ([&] { return activeHandler.inputs == 1; }));
    testbed->unplug (*a7);
    ASSERT_TRUE (runUntil ([&] { return activeHandler.removals == 1; }));
    EXPECT_EQ (handler.removals + handler.matchings + handler.inputs, 0);
}

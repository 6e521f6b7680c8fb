// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include "Loader/TxtLoader.h"

// The panel's states, driven through its buttons and the virtual controller.
namespace
{
// Drives the panel from state to state and checks what each step leaves behind: the sequence, the
// controller's version, the text and the visible widgets. The tests click buttons, plug and unplug
// a virtual controller, or call the panel's callbacks directly. A body goes on only when its
// runBeside call gives true, and the controller is attached before or after the panel is built, as
// the case needs. News reaches the panel through the message thread, so messages are dispatched
// before a result is read. The shared file set holds 3 MAIN and 2 USB records of 26 bytes.
const auto a7Files = updateFiles (MODEL_A7, 3 * 26, 2 * 26);

// What the view shows: its text, and each widget that is visible, with its caption.
juce::String describeView (const PanelHarness& h)
{
    juce::StringArray parts (h.getText().replace ("\n", " "));

    for (auto* button : { h.ok, h.cancel })
        if (button->isVisible())
            parts.add ("[" + button->getButtonText() + "]");

    // Goes in by presence only: neither the language selected nor how far the bar is filled is
    // part of the comparison.
    if (h.langs->isVisible())
        parts.add ("[languages]");

    if (h.progressBar->isVisible())
        parts.add ("[progress]");

    return parts.joinIntoString (" ");
}

} // namespace

TEST (Sequence, ControllerAtStartGoesStraightToReady)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    // Attached before the panel is built, so OK on the language screen finds it already there and
    // SEQ_NOT_CONNECTED is skipped.
    h.testbed.attach (controllerSpec (MODEL_A7, 1, 0x0110));
    h.create();

    EXPECT_EQ (h.panel->getSequence(), SEQ_SELECT_LANGUAGE);
    EXPECT_TRUE (h.langs->isVisible());
    h.click (h.ok);
    EXPECT_EQ (h.panel->getSequence(), SEQ_READY);
    // The hex digits of the version are read as decimal ones: 0x0110 becomes 110, not 272.
    EXPECT_EQ (h.panel->getDeviceVersion(), 110);
    EXPECT_TRUE (h.ok->isVisible());
    EXPECT_TRUE (h.cancel->isVisible());
    EXPECT_FALSE (h.langs->isVisible());
}

TEST (Sequence, PlugAndUnplugAfterTheLanguageScreen)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    h.create();
    h.click (h.ok);
    EXPECT_EQ (h.panel->getSequence(), SEQ_NOT_CONNECTED);
    // -1 stands for no controller.
    EXPECT_EQ (h.panel->getDeviceVersion(), -1);

    // A controller of another model is never taken.
    h.testbed.attach (controllerSpec (MODEL_R5, 2, 0x0200));
    // Lets the panel handle whatever the R5 caused; without this the next check could pass just
    // because nothing had been dispatched yet.
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (h.panel->getSequence(), SEQ_NOT_CONNECTED);

    auto* a7 = h.testbed.attach (controllerSpec (MODEL_A7, 1, 0x0105));
    ASSERT_TRUE (h.waitForSequence (SEQ_READY));
    // The R5 with 0x0200 is still attached, so 105 shows that the version is the A7's own.
    EXPECT_EQ (h.panel->getDeviceVersion(), 105);

    h.testbed.unplug (*a7);
    ASSERT_TRUE (h.waitForSequence (SEQ_NOT_CONNECTED));
    EXPECT_EQ (h.panel->getDeviceVersion(), -1);
}

TEST (Sequence, UnplugNoticedFromTheNodeAloneWhenUdevIsSilent)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    auto* a7 = h.showReady (controllerSpec (MODEL_A7, 1, 0x0105));

    // The false leaves out the udev event, so the panel has to find the loss by itself.
    h.testbed.unplug (*a7, false);
    ASSERT_TRUE (h.waitForSequence (SEQ_NOT_CONNECTED));
    EXPECT_EQ (h.panel->getDeviceVersion(), -1);
}

TEST (Sequence, LanguageScreenIgnoresThePlugUntilOk)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    h.create();

    auto* a7 = h.testbed.attach (controllerSpec (MODEL_A7, 1));
    ASSERT_TRUE (runUntil ([&] { return a7->isPlugged(); }));
    ASSERT_TRUE (flushMessages());
    // Nothing is expected to happen, so there is no condition to wait for: a late change gets 200
    // ms to show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (h.panel->getSequence(), SEQ_SELECT_LANGUAGE);

    // OK decides from the controller's presence at that moment.
    h.click (h.ok);
    EXPECT_EQ (h.panel->getSequence(), SEQ_READY);
}

TEST (Sequence, TwoPostsAreAppliedAsOne)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    h.testbed.attach (controllerSpec (MODEL_A7, 1, 0x0110));
    h.create();
    h.click (h.ok);
    ASSERT_EQ (h.panel->getSequence(), SEQ_READY);

    // Removed and found again before the message thread applies the first post.
    h.panel->removalCallBack();
    // No message is dispatched between the two calls, so both posts are waiting when the flush
    // begins. The controller itself never left, and its version must survive.
    h.panel->matchingCallBack();
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (h.panel->getSequence(), SEQ_READY);
    EXPECT_EQ (h.panel->getDeviceVersion(), 110);
    EXPECT_TRUE (h.ok->isVisible());
}

TEST (Sequence, WithoutUpdateFilesTheErrorViewIsFrozen)
{
    if (! runBesideUpdateFiles ({}))
        return;

    PanelHarness h;
    h.create();
    EXPECT_EQ (h.panel->getModel(), MODEL_NONE);
    EXPECT_TRUE (h.ok->isVisible());
    EXPECT_TRUE (h.langs->isVisible());

    h.click (h.ok);
    const auto frozen = h.panel->getSequence();
    // The error view shares its state with the ordinary unconnected view; the text and the missing
    // OK button tell them apart.
    EXPECT_EQ (frozen, SEQ_NOT_CONNECTED);
    EXPECT_EQ (h.getText(), TxtLoader::getInstance()->getString (IDS_FILE_ERROR));
    EXPECT_FALSE (h.ok->isVisible());
    EXPECT_TRUE (h.cancel->isVisible());

    // With MODEL_NONE no controller is ever taken, and no post changes the state.
    auto* any = h.testbed.attach (controllerSpec (MODEL_A7, 1));
    h.panel->matchingCallBack();
    // Applies the match on its own, before the removal is posted. Without this flush the two would
    // be handled together, as in TwoPostsAreAppliedAsOne.
    ASSERT_TRUE (flushMessages());
    h.testbed.unplug (*any);
    h.panel->removalCallBack();
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (h.panel->getSequence(), frozen);
    EXPECT_EQ (h.getText(), TxtLoader::getInstance()->getString (IDS_FILE_ERROR));
}

TEST (Sequence, ChosenLanguageLoadsOnOkOnly)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    {
        // The inner block ends this panel before the second one is built, so the choice dropped by
        // Cancel and the one confirmed by OK are tried on separate panels.
        PanelHarness h;
        h.create();
        const auto start = TxtLoader::getInstance()->getLocale();
        h.langs->setSelectedId (3); // German
        h.click (h.cancel);
        EXPECT_EQ (TxtLoader::getInstance()->getLocale(), start);
    }

    PanelHarness h;
    h.create();
    h.langs->setSelectedId (3);
    h.click (h.ok);
    // Combo box ids start at 1, because JUCE keeps 0 for no selection, while locales count from 0:
    // id 3 is locale 2.
    EXPECT_EQ (TxtLoader::getInstance()->getLocale(), 2u);
    // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
    // the "e" of "en" would be one.
    EXPECT_EQ (h.cancel->getButtonText(), juce::String (juce::CharPointer_UTF8 ("Schlie\xc3\x9f"
                                                                                "en")));
    EXPECT_EQ (h.getText().replace ("\n", " "), "Ihr QRX-A7 ist nicht angeschlossen.");
}

// A MAIN file that is there but damaged, beside a valid USB file: nothing is offered, so the USB
// firmware never goes out alone.
class DamagedMain : public ::testing::TestWithParam<const char*>
{
};

TEST_P (DamagedMain, ShowsTheFileErrorAndSendsNothing)
{
    // A copy, as a7Files is shared by the other tests. Only the MAIN entry is replaced; the USB
    // entry stays valid.
    auto files = a7Files;

    if (std::string (GetParam()) == "WrongCrc")
        files["QXA7MAIN.UPD"] =
            makeUpdFile (UpdateFileSet::getMagic (MODEL_A7, 0), "1.23", makeRecords (3), /*goodCrc*/ false);
    else
        files["QXA7MAIN.UPD"] = std::string (files["QXA7MAIN.UPD"].size(), '\0');

    if (! runBesideUpdateFiles (files))
        return;

    PanelHarness h;
    // A matching controller is present, so a report count of 0 comes from the refused files and
    // not from having nobody to send to.
    auto* a7 = h.testbed.attach (controllerSpec (MODEL_A7, 1, 0x0110));
    h.create();
    h.click (h.ok);

    EXPECT_EQ (h.panel->getModel(), MODEL_NONE);
    EXPECT_EQ (h.getText(), TxtLoader::getInstance()->getString (IDS_FILE_ERROR));
    EXPECT_FALSE (h.ok->isVisible());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (a7->getReportCount(), 0);
}

// The values double as test names, where GoogleTest takes only letters, digits and underscores.
// Any value but WrongCrc gets the zero-filled file, so a further kind of damage needs its own
// branch in the test.
INSTANTIATE_TEST_SUITE_P (Files, DamagedMain, ::testing::Values ("WrongCrc", "ZeroFilled"),
                          [] (const auto& info) { return std::string (info.param); });

TEST (Sequence, ARemovalHeardAfterTheWorkerEndedKeepsItsFailure)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    auto* a7 = h.showReady (controllerSpec (MODEL_A7, 1, 0x0110));

    // The controller goes as Start is clicked: the worker's first send fails and it posts its
    // failure, and only then does the message thread hear of the removal.
    h.testbed.unplug (*a7);
    // Called directly, with no dispatch after the unplug, so the panel starts its worker still
    // believing the controller is there.
    h.panel->buttonClicked (h.ok);

    // Waits without dispatching, which keeps the worker's failure queued until the removal has
    // been posted behind it.
    ASSERT_TRUE (PanelHarness::waitWithoutMessages ([&] { return ! h.panel->isThreadRunning(); }));
    h.panel->removalCallBack();
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (h.panel->getSequence(), SEQ_FAILED);

    // Plugged in again: still the final screen, not a Start that does nothing.
    h.testbed.plug (*a7);
    ASSERT_TRUE (runUntil ([&] { return a7->isPlugged(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (h.panel->getSequence(), SEQ_FAILED);
    EXPECT_FALSE (h.ok->isVisible());
}

TEST (Sequence, TheFirstReplyCountsBeforeTheUpdatingViewIsShown)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    auto* a7 = h.showReady (controllerSpec (MODEL_A7, 1, 0x0110));

    // Start, and hold the worker's SEQ_UPDATING back until the controller's first reply is in.
    h.panel->buttonClicked (h.ok);

    // Dispatching here would apply SEQ_UPDATING too early, so the wait leaves the message queue
    // alone.
    ASSERT_TRUE (PanelHarness::waitWithoutMessages ([&] { return a7->getReportCount() > 0; }));
    // Just the start command: the worker sends no record before that command's reply has reached
    // it.
    ASSERT_EQ (a7->getReportCount(), 1);
    // Drops the pending update, so the panel is still in SEQ_READY when dispatching resumes and
    // the reply is handled. Reaching SEQ_COMPLETE shows that the reply was not thrown away for
    // that.
    h.panel->cancelPendingUpdate();
    EXPECT_EQ (h.panel->getSequence(), SEQ_READY);

    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << a7->describe();
    EXPECT_EQ (a7->getErrorCount(), 0);
}

TEST (Sequence, CompleteStaysWhenTheControllerRestarts)
{
    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    auto* a7 = h.startUpdate (controllerSpec (MODEL_A7, 1, 0x0110));
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << a7->describe();

    // New firmware: the controller restarts, and comes back under a new node.
    h.testbed.unplug (*a7);
    ASSERT_TRUE (flushMessages());
    // Gives the removal time to be handled by itself, before the return adds its own news.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    h.testbed.plug (*a7);
    ASSERT_TRUE (runUntil ([&] { return a7->isPlugged(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    EXPECT_EQ (h.panel->getSequence(), SEQ_COMPLETE);
    EXPECT_FALSE (h.ok->isVisible());
    EXPECT_TRUE (h.cancel->isVisible());
}

//==============================================================================
struct FinalCase
{
    const char* name;
    // The outcome that the faults lead to, and the one state that the test does not try to apply.
    SequenceState state;
    // Each pair is the number of an output report, counted from 1, and the fault the controller
    // shows at it. Empty for an update that succeeds.
    std::vector<std::pair<int, Fault>> faults;
};

// GoogleTest finds this through the argument's type and prints the name in place of the struct's
// raw bytes.
void PrintTo (const FinalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FinalView : public ::testing::TestWithParam<FinalCase>
{
};

// Once the update has ended, its outcome is the last word: no state applied later replaces it.
TEST_P (FinalView, NoOtherStateReplacesIt)
{
    const auto& c = GetParam();

    if (! runBesideUpdateFiles (a7Files))
        return;

    PanelHarness h;
    auto* a7 = h.startUpdate (controllerSpec (MODEL_A7, 1, 0x0110), c.faults);
    ASSERT_TRUE (h.waitForSequence (c.state)) << a7->describe();

    const auto finalView = describeView (h);
    ASSERT_FALSE (h.ok->isVisible());
    ASSERT_TRUE (h.cancel->isVisible());

    for (const SequenceState state :
         { SEQ_SELECT_LANGUAGE, SEQ_NOT_CONNECTED, SEQ_READY, SEQ_UPDATING, SEQ_COMPLETE, SEQ_FAILED })
    {
        if (state == c.state)
            continue;

        // Applied directly, without a post, so the check right after it sees the effect. The five
        // other states go to the same panel one after another.
        h.panel->updateSequence (state);
        EXPECT_EQ (h.panel->getSequence(), c.state) << "after state " << state;
        EXPECT_EQ (describeView (h), finalView) << "after state " << state;
    }
}

// The failed case needs one fault only: the reply to report 1, the start command, carries the
// wrong code 0xF9.
INSTANTIATE_TEST_SUITE_P (Outcomes, FinalView,
                          ::testing::Values (FinalCase{ "Complete", SEQ_COMPLETE, {} },
                                             FinalCase{ "Failed", SEQ_FAILED, { { 1, { Fault::wrongCode, 0xF9 } } } }),
                          [] (const auto& info) { return std::string (info.param.name); });

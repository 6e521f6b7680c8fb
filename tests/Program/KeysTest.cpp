// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// The keyboard on the real program, pressed as a user does: Return and the keypad's Enter press the
// right-hand button, Escape presses Cancel or Close, the arrows choose the language. No key
// interrupts an update, not even one that comes together with the Return that started it.
namespace
{
constexpr int timeoutMs = 20000;

enum class Controller
{
    none,
    answering,
    slow, // a second per reply, so that keys meet the update under way
    failing
};

struct Step
{
    const char* action;   // key names, pressed together; "hold" and a key name: the key held for 2 s,
                          // so that the X server repeats it; "stray" and a key name: held so, with a
                          // release that the server never made 1 s into it; "click": the mouse on the right-hand
                          // button; "raise": another window takes the focus, and a second launch
                          // raises ours
    const char* view;     // the view then shown; nullptr when the program has ended
    bool ignored = false; // the keys change nothing: the program still runs a second later
    const char* title = programTitle;
};

struct KeyCase
{
    const char* name;
    Controller controller;
    int mainRecords; // 0: no valid update files
    std::vector<Step> steps;
    int exitStatus;
};

const char* const frenchTitle = "Programme de mise à jour";

const KeyCase keyCases[] = {
    { "ReturnOnLanguageThenEscapeOnReady",
      Controller::answering,
      20,
      { { "Return", "ready" }, { "Escape", nullptr } },
      0 },
    { "EscapeOnLanguage", Controller::answering, 20, { { "Escape", nullptr } }, 0 },
    { "KeypadEnterOnLanguageThenReturnOnNotConnected",
      Controller::none,
      20,
      { { "KP_Enter", "warning" }, { "Return", nullptr } },
      0 },
    { "EscapeOnNotConnected", Controller::none, 20, { { "Return", "warning" }, { "Escape", nullptr } }, 0 },
    { "ReturnStartsThenQuitsOnComplete",
      Controller::answering,
      20,
      { { "Return", "ready" }, { "Return", "complete" }, { "Escape", "complete", true }, { "Return", nullptr } },
      0 },
    { "NoKeyInterruptsTheUpdate",
      Controller::slow,
      4,
      { { "Return", "ready" },
        { "Return Escape", "updating" },
        { "Escape Return KP_Enter Up Down", "complete" },
        { "KP_Enter", nullptr } },
      0 },
    { "ReturnQuitsOnFailed",
      Controller::failing,
      20,
      { { "Return", "ready" }, { "Return", "warning" }, { "Escape", "warning", true }, { "Return", nullptr } },
      3 },
    { "ReturnQuitsOnFileError",
      Controller::none,
      0,
      { { "Return", "warning" }, { "Escape", "warning", true }, { "Return", nullptr } },
      4 },
    { "ArrowsChooseTheLanguage",
      Controller::answering,
      20,
      { { "Down Down Up", "language" }, { "Return", "ready", false, frenchTitle }, { "Escape", nullptr } },
      0 },
    { "KeysStayWithThePanelAfterAClick",
      Controller::answering,
      20,
      { { "click", "ready" }, { "Return Escape", "complete" }, { "Return", nullptr } },
      0 },
    // A held key presses its button once: the ready view's Start is not pressed by the repeats of
    // the Return that left the language view, nor the final view's Close by those of Start's.
    { "AHeldReturnPressesOnce", Controller::answering, 20, { { "hold Return", "ready" }, { "Escape", nullptr } }, 0 },
    // Only the X server knows whether the key is still down: a release it did not make, then
    // the key's next repeat, presses nothing either.
    { "AStrayReleaseOfAHeldReturnPressesNothing",
      Controller::answering,
      20,
      { { "stray Return", "ready", true }, { "Escape", nullptr } },
      0 },
    { "AHeldReturnDoesNotCloseTheFinalView",
      Controller::answering,
      20,
      { { "Return", "ready" }, { "hold Return", "complete", true }, { "Return", nullptr } },
      0 },
    { "KeysComeBackAfterARaise",
      Controller::answering,
      20,
      { { "raise", "language" }, { "Return", "ready" }, { "Escape", nullptr } },
      0 },
};

void PrintTo (const KeyCase& keyCase, std::ostream* stream)
{
    *stream << keyCase.name;
}

class Keys : public ProgramTest, public ::testing::WithParamInterface<KeyCase>
{
};
} // namespace

TEST_P (Keys, PressTheButtonsOfTheViewShown)
{
    const auto& c = GetParam();

    if (c.controller != Controller::none)
    {
        auto spec = ControllerSpec::forModel (1);

        // Every record the last of its block: the program then waits for each reply without a limit.
        if (c.controller == Controller::slow)
        {
            spec.blockSize = 1;
            spec.replyDelayMs = 1000;
        }

        auto* controller = testbed->attach (spec);
        ASSERT_NE (controller, nullptr);

        if (c.controller == Controller::failing)
            controller->addFault (2, { Fault::wrongCode, 0x00 });
    }

    ProgramCopy copy (c.mainRecords);
    ASSERT_TRUE (copy.isValid());
    ProgramRun run (copy);
    ASSERT_TRUE (run.start());
    auto& program = run.getProcess();
    auto& probe = run.getProbe();
    const auto window = run.getWindow();

    for (const auto& step : c.steps)
    {
        SCOPED_TRACE (step.action);
        const std::string action = step.action;

        if (action == "click")
        {
            ASSERT_TRUE (run.clickRightButton());
        }
        else if (action == "raise")
        {
            const auto other = probe.openOtherWindow ("another program");
            ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));

            Process second;
            ASSERT_TRUE (second.start ({ copy.getProgram() }, copy.getEnvironment()));
            ASSERT_EQ (second.finish (timeoutMs), std::optional<int> (0)) << second.readOutput();
            ASSERT_TRUE (probe.waitForActiveWindow (window, timeoutMs));
        }
        else if (action.rfind ("hold ", 0) == 0)
        {
            ASSERT_TRUE (probe.pressKeys (window, action.substr (5), 2000));
        }
        else if (action.rfind ("stray ", 0) == 0)
        {
            ASSERT_TRUE (probe.pressKeys (window, action.substr (6), 2000, 1000));
        }
        else
        {
            ASSERT_TRUE (probe.pressKeys (window, action));
        }

        if (step.view == nullptr)
            break;

        if (step.ignored)
        {
            ASSERT_FALSE (program.waitForExit (1000).has_value()) << program.readOutput();
        }

        ASSERT_TRUE (run.waitForView (step.view, timeoutMs, step.title));
    }

    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.exitStatus)) << program.readOutput();
}

INSTANTIATE_TEST_SUITE_P (Views, Keys, ::testing::ValuesIn (keyCases),
                          [] (const auto& info) { return std::string (info.param.name); });

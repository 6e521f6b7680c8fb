// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include <random>

// The update of a small two-component file set, with one misbehaviour of the controller at each
// report position in turn. Every run must end without a crash, without waiting past the
// program's time-outs, and on "complete" only when every record arrived intact and in order.
namespace
{
constexpr int mainRecords = 5;
constexpr int usbRecords = 3;
constexpr int blockSize = 2;

// MAIN: start, records 1 to 5; USB: start, records 1 to 3. One position more runs with no fault.
constexpr int reportsInAll = 1 + mainRecords + 1 + usbRecords;

// Shorter waits than the program's, so that a run that fails by a time-out ends soon, yet long
// enough that a busy machine never misses one.
const MainComponent::Timeouts shortTimeouts{ 2000, 1000 };

// The longest a run may take to end on its own, far beyond the time-outs; and how long nothing
// must happen before a run that waits for the controller with no time-out is taken as holding.
constexpr int endLimitMs = 20000;
constexpr int holdQuietMs = 2000;

struct FaultKind
{
    const char* name;
    std::function<Fault (int position)> make;
    // The program may fail although everything arrived: the controller's word contradicts what
    // it took (a wrong code, noise where its answer belongs), or a reply that answers no report
    // comes where the answer to the next one belongs; nothing tells the two apart.
    bool mayFailWithAllArrived;
};

void PrintTo (const FaultKind& kind, std::ostream* os)
{
    *os << kind.name;
}

std::vector<uint8_t> noise (int position)
{
    std::mt19937 generator ((unsigned) position);
    std::vector<uint8_t> bytes (64);

    for (auto& byte : bytes)
        byte = (uint8_t) generator();

    return bytes;
}

const FaultKind faultKinds[] = {
    { "Unplug", [] (int) { return Fault{ Fault::unplug }; }, false },
    { "UnplugAndReplug", [] (int) { return Fault{ Fault::replug }; }, false },
    { "WrongCode",
      [] (int) {
          return Fault{ Fault::wrongCode, 0xFA };
      },
      true },
    { "WrongIndex",
      [] (int) {
          return Fault{ Fault::wrongIndex, 7 };
      },
      false },
    { "Silence", [] (int) { return Fault{ Fault::silence }; }, false },
    { "EmptyReport",
      [] (int) {
          return Fault{ Fault::inputFirst, 0, {} };
      },
      false },
    { "Noise",
      [] (int position) {
          return Fault{ Fault::inputFirst, 0, noise (position) };
      },
      true },
    { "ReplyToNoReport", [] (int) { return Fault{ Fault::replyTwice }; }, true },
};

const auto files = updateFiles (MODEL_A7, mainRecords * 26, usbRecords * 26);

// After the last record of a block or of a component, the program waits for as long as the
// controller needs.
bool waitsWithoutLimit (const std::vector<uint8_t>& report)
{
    if (report.size() != 32 || report[0] != 0xF1 || (report[1] != 1 && report[1] != 2))
        return false;

    const int component = report[1];
    const auto image = expectedImage ((component == 1 ? mainRecords : usbRecords) * 26, component - 1);
    const bool lastOfComponent = std::equal (report.begin() + 4, report.begin() + 30, image.end() - 26);
    const int index = report[2] | (report[3] << 8);
    return lastOfComponent || index == blockSize;
}

bool arrivedIntact (const VirtualController& controller)
{
    const int counts[2] = { mainRecords, usbRecords };

    for (int c = 0; c < 2; ++c)
    {
        const auto component = controller.getComponent (c + 1);

        if (component.recordsReceived != counts[c] || component.image != expectedImage (counts[c] * 26, c))
            return false;
    }

    return true;
}

} // namespace

class FaultMatrix : public ::testing::TestWithParam<FaultKind>
{
};

TEST_P (FaultMatrix, EveryReportPosition)
{
    const auto& kind = GetParam();

    if (! runBesideUpdateFiles (files))
        return;

    PanelHarness h;
    int completed = 0, failed = 0, held = 0;

    for (int position = 1; position <= reportsInAll + 1; ++position)
    {
        SCOPED_TRACE (testing::Message() << kind.name << " at report " << position);

        // A controller of its own at a port of its own for each run; the last one is gone.
        auto spec = controllerSpec (MODEL_A7, position, 0x0110);
        spec.blockSize = blockSize;
        auto* controller = h.startUpdate (spec, { { position, kind.make (position) } }, shortTimeouts);
        ASSERT_NE (controller, nullptr);

        int lastCount = -1;
        auto lastChange = juce::Time::getMillisecondCounter();

        const bool settled = runUntil (
            [&]
            {
                const auto sequence = h.panel->getSequence();

                if (sequence == SEQ_COMPLETE || sequence == SEQ_FAILED)
                    return true;

                const auto reports = controller->getReports();
                const auto now = juce::Time::getMillisecondCounter();

                if ((int) reports.size() != lastCount)
                {
                    lastCount = (int) reports.size();
                    lastChange = now;
                }

                return ! reports.empty() && waitsWithoutLimit (reports.back()) && now - lastChange >= holdQuietMs;
            },
            endLimitMs);

        ASSERT_TRUE (settled) << "hangs: " << controller->describe();

        const auto sequence = h.panel->getSequence();
        const bool intact = arrivedIntact (*controller);

        if (sequence == SEQ_COMPLETE || sequence == SEQ_FAILED)
        {
            // Final: it holds while the messages flow.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            EXPECT_EQ (h.panel->getSequence(), sequence);
            EXPECT_FALSE (h.panel->isThreadRunning());

            if (sequence == SEQ_COMPLETE)
            {
                EXPECT_TRUE (intact) << controller->describe();
            }
            else if (! kind.mayFailWithAllArrived)
            {
                EXPECT_FALSE (intact) << "failed, yet everything arrived: " << controller->describe();
            }

            ++(sequence == SEQ_COMPLETE ? completed : failed);
        }
        else
        {
            // The program waits for the end of a block or component with no time-out: quitting
            // ends the worker, and nothing more goes to the controller.
            EXPECT_EQ (sequence, SEQ_UPDATING);
            EXPECT_TRUE (h.panel->isThreadRunning());
            h.destroy();
            const int sent = controller->getReportCount();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            EXPECT_EQ (controller->getReportCount(), sent);
            ++held;
        }

        // Past the last report, there is nothing to go wrong.
        if (position == reportsInAll + 1)
        {
            EXPECT_EQ (sequence, SEQ_COMPLETE) << controller->describe();
        }

        h.destroy();

        // A replug that has begun ends with the controller plugged in again.
        if (kind.make (position).kind == Fault::replug && controller->getReportCount() >= position)
        {
            ASSERT_TRUE (runUntil ([&] { return controller->isPlugged(); }));
        }

        if (controller->isPlugged())
            h.testbed.unplug (*controller);

        ASSERT_TRUE (runUntil ([&] { return ! controller->isPlugged(); }));
        ASSERT_TRUE (flushMessages());
    }

    std::cout << kind.name << ": " << reportsInAll + 1 << " positions, " << completed << " complete, " << failed
              << " failed, " << held << " held until quit\n";
}

INSTANTIATE_TEST_SUITE_P (Faults, FaultMatrix, ::testing::ValuesIn (faultKinds),
                          [] (const auto& info) { return std::string (info.param.name); });

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/HistoryLine.h"

#include <gtest/gtest.h>

#include <ctime>

// The history's lines as text, apart from any file.
namespace
{
juce::Time utc (juce::int64 seconds)
{
    return juce::Time (seconds * 1000);
}

UpdateRecord a7Attempt()
{
    UpdateRecord record;
    record.time = utc (1797500400); // 2026-12-17T09:40:00Z
    record.model = MODEL_A7;
    record.deviceVersion = 110;
    record.updateVersion = 123;
    record.recordCount[0] = 3;
    record.recordCount[1] = 2;
    return record;
}
} // namespace

TEST (HistoryLineTime, IsTheSystemsUtcCalendarToTheSecond)
{
    // Leap days, the turns of centuries that are and are not leap years, the last second of a day,
    // and times before 1970.
    const juce::int64 seconds[] = { 0,          -1,          59,         86399,      951782400,   951868799,
                                    4107542399, -2203891200, 1709251199, 1797500400, 253402300799 };

    for (const auto second : seconds)
    {
        const auto value = (time_t) second;
        std::tm parts{};
        char expected[32] = {};
        gmtime_r (&value, &parts);
        std::strftime (expected, sizeof (expected), "%Y-%m-%dT%H:%M:%SZ", &parts);
        EXPECT_EQ (HistoryLine::utcTime (utc (second)), juce::String (expected)) << second;
    }

    // A week and an hour apart, over four centuries.
    for (juce::int64 second = -2208988800; second < 10413792000; second += 3600 * 24 * 7 + 3607)
    {
        const auto value = (time_t) second;
        std::tm parts{};
        char expected[32] = {};
        gmtime_r (&value, &parts);
        std::strftime (expected, sizeof (expected), "%Y-%m-%dT%H:%M:%SZ", &parts);
        ASSERT_EQ (HistoryLine::utcTime (utc (second)), juce::String (expected)) << second;
    }
}

TEST (HistoryLineTime, DropsTheMilliseconds)
{
    EXPECT_EQ (HistoryLine::utcTime (juce::Time (1797500400999)), "2026-12-17T09:40:00Z");
}

TEST (HistoryLineQuoted, EscapesItsQuotesAndBackslashes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "\"\"" },
        { "controller removed", "\"controller removed\"" },
        { "say \"no\"", "\"say \\\"no\\\"\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "\\\"", "\"\\\\\\\"\"" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (HistoryLine::quoted (text), expected) << text;
}

//==============================================================================
struct LineCase
{
    const char* name;
    void (*change) (UpdateRecord&);
    const char* tail; // the line after "usb_records=2 "
};

void PrintTo (const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryLineOfAnAttempt : public ::testing::TestWithParam<LineCase>
{
};

TEST_P (HistoryLineOfAnAttempt, SaysWhereAndWhy)
{
    auto record = a7Attempt();
    GetParam().change (record);
    const juce::String head = "time=2026-12-17T09:40:00Z program=1.0.1.0 model=QRX-A7 controller=1.10 update=1.23 "
                              "main_records=3 usb_records=2 ";
    EXPECT_EQ (HistoryLine::formatLine (record), head + GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P (
    Lines, HistoryLineOfAnAttempt,
    ::testing::Values (
        LineCase{ "Complete",
                  [] (UpdateRecord& r)
                  {
                      r.outcome.component = COMPONENT_USB;
                      r.outcome.acknowledged[0] = 3;
                      r.outcome.acknowledged[1] = 2;
                  },
                  "result=complete acknowledged=3+2" },
        LineCase{ "NoReplyToTheStart",
                  [] (UpdateRecord& r)
                  {
                      r.outcome.result = TransferOutcome::failed;
                      r.outcome.reason = TransferOutcome::noReply;
                      r.outcome.component = COMPONENT_MAIN;
                      r.outcome.timeoutMs = 10000;
                  },
                  "result=failed component=MAIN record=start acknowledged=0+0 reason=\"no reply within 10000 ms\"" },
        LineCase{ "WrongReplyInAUsbBlock",
                  [] (UpdateRecord& r)
                  {
                      r.outcome.result = TransferOutcome::failed;
                      r.outcome.reason = TransferOutcome::wrongReply;
                      r.outcome.component = COMPONENT_USB;
                      r.outcome.record = 2;
                      r.outcome.block = 1;
                      r.outcome.code = 0xF9;
                      r.outcome.value = 3;
                      r.outcome.acknowledged[0] = 3;
                      r.outcome.acknowledged[1] = 1;
                  },
                  "result=failed component=USB record=2 block=1 acknowledged=3+1 reason=\"reply 0xF9 value 3\"" },
        LineCase{ "QuitBeforeAnyComponent", [] (UpdateRecord& r) { r.outcome.result = TransferOutcome::stopped; },
                  "result=quit acknowledged=0+0" },
        LineCase{ "QuitAsTheDisplayWentAway",
                  [] (UpdateRecord& r)
                  {
                      r.outcome.result = TransferOutcome::stopped;
                      r.outcome.component = COMPONENT_MAIN;
                      r.outcome.record = 0;
                      r.displayLost = true;
                  },
                  "result=quit component=MAIN record=0 acknowledged=0+0 reason=\"display lost\"" },
        LineCase{ "FailedBeforeTheDisplayWentAway",
                  [] (UpdateRecord& r)
                  {
                      r.outcome.result = TransferOutcome::failed;
                      r.outcome.reason = TransferOutcome::removed;
                      r.outcome.component = COMPONENT_MAIN;
                      r.outcome.record = 1;
                      r.outcome.block = 0;
                      r.displayLost = true;
                  },
                  "result=failed component=MAIN record=1 block=0 acknowledged=0+0 reason=\"controller removed\"" },
        LineCase{ "CompleteBeforeTheDisplayWentAway", [] (UpdateRecord& r) { r.displayLost = true; },
                  "result=complete acknowledged=0+0" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HistoryLineOfAnAttempt, NamesWhatItDoesNotKnowNone)
{
    auto record = a7Attempt();
    record.model = 7;
    record.deviceVersion = -1;
    record.updateVersion = 5;
    EXPECT_TRUE (HistoryLine::formatLine (record).startsWith (
        "time=2026-12-17T09:40:00Z program=1.0.1.0 model=none controller=none update=0.05 "))
        << HistoryLine::formatLine (record);
}

TEST (HistoryLineAfterTheUpdate, NamesItsAttemptAndWhatCameBack)
{
    const auto attempt = a7Attempt();
    const auto later = utc (1797500400 + 69);
    EXPECT_EQ (HistoryLine::formatAfterLine (later, attempt, 123),
               "time=2026-12-17T09:41:09Z program=1.0.1.0 model=QRX-A7 attempt=2026-12-17T09:40:00Z update=1.23 "
               "after=1.23");
    EXPECT_EQ (HistoryLine::formatAfterLine (later, attempt, -1),
               "time=2026-12-17T09:41:09Z program=1.0.1.0 model=QRX-A7 attempt=2026-12-17T09:40:00Z update=1.23 "
               "after=none");
}

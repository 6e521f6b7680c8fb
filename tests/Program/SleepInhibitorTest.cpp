// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <csignal>

// The real program holds logind's inhibitor lock exactly while it sends the firmware. logind is
// python3-dbusmock's template, on a private bus that stands in for the system bus.
namespace
{
constexpr int timeoutMs = 20000;

struct Inhibitor
{
    std::string what, who, why, mode;
};

class MockLogind
{
public:
    bool start()
    {
        if (! m_bus.start ({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1" }))
            return false;

        if (! pollUntil (timeoutMs, [this] { return m_bus.readOutput().find ('\n') != std::string::npos; }))
            return false;

        const auto output = m_bus.readOutput();
        m_address = output.substr (0, output.find ('\n'));

        return m_logind.start ({ "/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind" },
                               { { "DBUS_SYSTEM_BUS_ADDRESS", m_address } })
               && pollUntil (timeoutMs, [this] { return listInhibitors().has_value(); });
    }

    const std::string& getAddress() const noexcept
    {
        return m_address;
    }

    /** The inhibitors that logind holds now; nullopt when it cannot be asked. */
    std::optional<std::vector<Inhibitor>> listInhibitors() const
    {
        sd_bus* bus = nullptr;
        sd_bus_message* reply = nullptr;
        std::optional<std::vector<Inhibitor>> result;

        if (sd_bus_new (&bus) >= 0 && sd_bus_set_address (bus, m_address.c_str()) >= 0
            && sd_bus_set_bus_client (bus, 1) >= 0 && sd_bus_start (bus) >= 0
            && sd_bus_call_method (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "")
                   >= 0
            && sd_bus_message_enter_container (reply, 'a', "(ssssuu)") >= 0)
        {
            result.emplace();
            const char *what, *who, *why, *mode;
            uint32_t uid, pid;

            while (sd_bus_message_read (reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
                result->push_back ({ what, who, why, mode });
        }

        sd_bus_message_unref (reply);
        sd_bus_flush_close_unref (bus);
        return result;
    }

    size_t countInhibitors() const
    {
        return listInhibitors().value_or (std::vector<Inhibitor> (99)).size();
    }

private:
    Process m_bus, m_logind;
    std::string m_address;
};

enum class Ending
{
    complete,
    failed,
    quit
};

// The program runs against a controller of its model, with logind on the private bus.
class SleepInhibitor : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE (copy.isValid());
    }

    // Starts the program and clicks through to the start of the transfer.
    void startUpdate (VirtualController& controller, const std::string& systemBus)
    {
        ProgramRun::Options options;
        options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus;
        ASSERT_TRUE (run.start (options));
        ASSERT_TRUE (run.bringTo ("ready"));
        ASSERT_EQ (controller.getReportCount(), 0);
        ASSERT_TRUE (run.clickRightButton());
    }

    ControllerSpec spec = ControllerSpec::forModel (1);
    ProgramCopy copy;
    ProgramRun run{ copy };
    Process& program = run.getProcess();
};

struct EndingCase
{
    const char* name;
    Ending ending;
    std::optional<Fault> fault; // at the 20th report
    const char* finalView;
};

void PrintTo (const EndingCase& endingCase, std::ostream* stream)
{
    *stream << endingCase.name;
}

const EndingCase endingCases[] = {
    { "Complete", Ending::complete, std::nullopt, "complete" },
    { "Failed", Ending::failed, Fault{ Fault::wrongCode, 0x00 }, "warning" },
    { "QuitMidTransfer", Ending::quit, Fault{ Fault::silence }, nullptr },
};

class SleepInhibitorEnding : public SleepInhibitor, public ::testing::WithParamInterface<EndingCase>
{
protected:
    // Before the testbed, whose /sys and /dev the mock's processes would otherwise see through the
    // preload.
    void SetUp() override
    {
        ASSERT_TRUE (logind.start());
        SleepInhibitor::SetUp();
    }

    MockLogind logind;
};
} // namespace

TEST_P (SleepInhibitorEnding, IsHeldWhileTheFirmwareIsSentAndReleasedAfter)
{
    // Each reply a little late, so that the transfer lasts while it is watched.
    spec.replyDelayMs = 30;
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);

    if (GetParam().fault)
        controller->addFault (20, *GetParam().fault);

    ASSERT_EQ (logind.countInhibitors(), 0u);
    startUpdate (*controller, logind.getAddress());

    ASSERT_TRUE (pollUntil (timeoutMs, [&] { return logind.countInhibitors() == 1; })) << program.readOutput();
    const auto inhibitors = *logind.listInhibitors();
    ASSERT_EQ (inhibitors.size(), 1u);
    EXPECT_EQ (inhibitors[0].what, "shutdown:sleep:idle");
    EXPECT_EQ (inhibitors[0].mode, "block");
    EXPECT_FALSE (inhibitors[0].who.empty());
    EXPECT_FALSE (inhibitors[0].why.empty());

    if (GetParam().ending == Ending::quit)
    {
        ASSERT_TRUE (pollUntil (timeoutMs, [&] { return controller->getReportCount() >= 20; }));
        EXPECT_EQ (logind.countInhibitors(), 1u);
        program.signal (SIGTERM);
        EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (3)) << program.readOutput();
    }
    else
    {
        ASSERT_TRUE (waitForProgramView (GetParam().finalView, timeoutMs)) << program.readOutput();
    }

    // Released while the final screen is still shown, or once the program has ended.
    EXPECT_TRUE (pollUntil (timeoutMs, [&] { return logind.countInhibitors() == 0; }));

    if (GetParam().ending != Ending::quit)
    {
        EXPECT_TRUE (program.isRunning());
    }
}

INSTANTIATE_TEST_SUITE_P (Endings, SleepInhibitorEnding, ::testing::ValuesIn (endingCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SleepInhibitor, WithoutSystemBusTheUpdateStillRuns)
{
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);

    startUpdate (*controller, "unix:path=/nonexistent/qrx-no-system-bus");
    ASSERT_TRUE (waitForProgramView ("complete", timeoutMs)) << program.readOutput();
    EXPECT_TRUE (controller->getComponent (1).complete);

    // One line says why sleep was not held off.
    const auto output = program.readOutput();
    EXPECT_NE (output.find ("cannot hold off sleep and shutdown"), std::string::npos) << output;

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << output;
}

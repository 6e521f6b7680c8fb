// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"
#include "support/UpdFile.h"

#include "Common/UpdateFiles.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The real program read and driven by an accessibility client alone (pyatspi, tests/Program/
// atspi_client.py): at-spi2-core's bus launcher and registry on a private session bus, the program
// against a virtual controller.
namespace
{
constexpr int timeoutMs = 20000;
constexpr int mainRecords = 40;
constexpr int usbRecords = 12;

// What the helpers run without: umockdev's preload is the program's alone.
const Process::Environment unmocked{ { "LD_PRELOAD", std::nullopt }, { "AT_SPI_BUS_ADDRESS", std::nullopt } };

class AccessibilityBus
{
public:
    bool start()
    {
        m_runtime = juce::File::createTempFile ("qrx a11y");

        if (! m_runtime.createDirectory() || ! m_runtime.setExecutePermission (true))
            return false;

        auto environment = homeOfItsOwn();

        if (! m_session.start ({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1" }, environment)
            || ! pollUntil (timeoutMs, [this] { return m_session.readOutput().find ('\n') != std::string::npos; }))
            return false;

        const auto output = m_session.readOutput();
        m_sessionAddress = output.substr (0, output.find ('\n'));
        environment["DBUS_SESSION_BUS_ADDRESS"] = m_sessionAddress;

        // The launcher starts the accessibility bus; the registry comes on it by activation.
        if (! m_launcher.start ({ "/usr/libexec/at-spi-bus-launcher", "--launch-immediately" }, environment))
            return false;

        return pollUntil (timeoutMs, [this] { return enable(); });
    }

    /** The parts of the accessibility stack that stop answering, as a hung one does. */
    enum class Part
    {
        launcher,      // owns org.a11y.Status and org.a11y.Bus on the session bus
        busAndRegistry // the accessibility bus itself, and the registry on it
    };

    /** Stops the part (SIGSTOP) until the bus ends. */
    bool hold (Part part)
    {
        const auto launcher = m_launcher.getPid();

        if (part == Part::launcher)
            m_held = { launcher };
        else
        {
            // The bus's daemon, found by its socket whoever started it; the registry, and anything
            // else that the daemon started, among the launcher's descendants.
            const auto daemon = peerOf (m_address);

            if (daemon <= 0)
                return false;

            m_held = descendantsOf (launcher);

            if (std::find (m_held.begin(), m_held.end(), daemon) == m_held.end())
                m_held.push_back (daemon);
        }

        // One that has ended since it was found needs no stopping.
        for (const auto pid : m_held)
            if (::kill (pid, SIGSTOP) != 0 && errno != ESRCH)
                return false;

        return true;
    }

    ~AccessibilityBus()
    {
        for (const auto pid : m_held)
            ::kill (pid, SIGCONT);

        m_launcher.signal (SIGTERM);
        m_launcher.finish (timeoutMs);
        m_session.signal (SIGTERM);
        m_session.finish (timeoutMs);
        m_runtime.deleteRecursively();
    }

    const std::string& getSessionAddress() const noexcept
    {
        return m_sessionAddress;
    }

    const std::string& getAddress() const noexcept
    {
        return m_address;
    }

    Process::Environment clientEnvironment() const
    {
        auto environment = homeOfItsOwn();
        environment["DBUS_SESSION_BUS_ADDRESS"] = m_sessionAddress;
        environment["AT_SPI_BUS_ADDRESS"] = m_address;
        return environment;
    }

private:
    // The launcher keeps org.a11y.Status in GSettings, which the session bus's dconf service would
    // otherwise write into the user's own settings, turning the user's screen reader on.
    Process::Environment homeOfItsOwn() const
    {
        const auto runtime = m_runtime.getFullPathName().toStdString();
        auto environment = unmocked;
        environment["XDG_RUNTIME_DIR"] = runtime;
        environment["HOME"] = runtime + "/home";
        environment["XDG_CONFIG_HOME"] = runtime + "/home/.config";
        environment["XDG_CACHE_HOME"] = runtime + "/home/.cache";
        environment["XDG_DATA_HOME"] = runtime + "/home/.local/share";
        return environment;
    }

    // As a screen reader's start does: org.a11y.Status says that a client is there.
    bool enable()
    {
        sd_bus* bus = nullptr;
        sd_bus_message* reply = nullptr;
        const char* address = nullptr;
        bool done = false;

        if (sd_bus_new (&bus) >= 0 && sd_bus_set_address (bus, m_sessionAddress.c_str()) >= 0
            && sd_bus_set_bus_client (bus, 1) >= 0 && sd_bus_start (bus) >= 0
            && sd_bus_call_method (bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, &reply,
                                   "")
                   >= 0
            && sd_bus_message_read (reply, "s", &address) >= 0)
        {
            m_address = address;
            done = sd_bus_set_property (bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", nullptr,
                                        "b", 1)
                   >= 0;
        }

        sd_bus_message_unref (reply);
        sd_bus_flush_close_unref (bus);
        return done;
    }

    // The process that listens on a bus's socket (unix:path=...).
    static pid_t peerOf (const std::string& address)
    {
        const auto start = address.find ("path=");

        if (address.rfind ("unix:", 0) != 0 || start == std::string::npos)
            return 0;

        // Bytes other than a few are %-escaped in an address: the folder's name has a space.
        const auto escaped = address.substr (start + 5, address.find (',', start) - start - 5);
        const auto path = juce::URL::removeEscapeChars (escaped).toStdString();
        sockaddr_un socketAddress{};
        socketAddress.sun_family = AF_UNIX;
        std::strncpy (socketAddress.sun_path, path.c_str(), sizeof (socketAddress.sun_path) - 1);
        ucred credentials{};
        socklen_t length = sizeof (credentials);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool found =
            fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&socketAddress), sizeof (socketAddress)) == 0
            && ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;

        if (fd >= 0)
            ::close (fd);

        return found ? credentials.pid : 0;
    }

    static std::vector<pid_t> descendantsOf (pid_t pid)
    {
        std::vector<pid_t> found;
        std::ifstream children ("/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid) + "/children");

        for (pid_t child = 0; children >> child;)
        {
            found.push_back (child);
            const auto below = descendantsOf (child);
            found.insert (found.end(), below.begin(), below.end());
        }

        return found;
    }

    juce::File m_runtime;
    std::vector<pid_t> m_held;
    Process m_session, m_launcher;
    std::string m_sessionAddress, m_address;
};

class Accessibility : public ProgramTest
{
protected:
    // Before the testbed, as its helpers need none of it.
    void SetUp() override
    {
        ASSERT_TRUE (bus.start());
        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE (copy.isValid());
        // Each reply a little late, so that the progress is seen running.
        auto spec = ControllerSpec::forModel (1);
        spec.replyDelayMs = 30;
        controller = testbed->attach (spec);
        ASSERT_NE (controller, nullptr);
    }

    // On the session bus, where it finds the accessibility bus as on a desktop.
    ::testing::AssertionResult startProgram()
    {
        ProgramRun::Options options;
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.getSessionAddress();
        options.environment["AT_SPI_BUS_ADDRESS"] = std::nullopt;
        return run.start (options);
    }

    // With no session bus, the accessibility bus given by its address alone.
    ::testing::AssertionResult startProgramOnTheAddressAlone()
    {
        ProgramRun::Options options;
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        options.environment["AT_SPI_BUS_ADDRESS"] = bus.getAddress();
        return run.start (options);
    }

    void expectBothImagesSent()
    {
        const auto main = controller->getComponent (1);
        const auto usb = controller->getComponent (2);
        EXPECT_TRUE (main.complete);
        EXPECT_TRUE (usb.complete);
        const auto mainBytes = makeRecords (mainRecords), usbBytes = makeRecords (usbRecords);
        EXPECT_EQ (main.image, std::vector<uint8_t> (mainBytes.begin(), mainBytes.end()));
        EXPECT_EQ (usb.image, std::vector<uint8_t> (usbBytes.begin(), usbBytes.end()));
    }

    // The client's run, with what it printed.
    ::testing::AssertionResult runClient (const std::vector<std::string>& arguments)
    {
        Process client;
        std::vector<std::string> command{ "/usr/bin/python3", QRX_SOURCE_DIR "/tests/Program/atspi_client.py" };
        command.insert (command.end(), arguments.begin(), arguments.end());

        if (! client.start (command, bus.clientEnvironment()))
            return ::testing::AssertionFailure() << "the client did not start";

        const auto status = client.finish (90000);
        const auto output = client.readOutput();
        std::cout << output;

        if (status != std::optional<int> (0))
            return ::testing::AssertionFailure() << "the client failed:\n"
                                                 << output << "\nthe program:\n"
                                                 << program.readOutput();

        return ::testing::AssertionSuccess();
    }

    AccessibilityBus bus;
    ProgramCopy copy{ mainRecords, usbRecords };
    ProgramRun run{ copy };
    Process& program = run.getProcess();
    VirtualController* controller = nullptr;
};
} // namespace

TEST_F (Accessibility, AWholeUpdateThroughAccessibleActionsAlone)
{
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (runClient ({ "update", std::to_string (mainRecords + usbRecords) }));

    // Its last OK ended the program.
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
    expectBothImagesSent();
}

TEST_F (Accessibility, TheFailedViewAfterAnUnplugInTheMiddle)
{
    // Within the main component's records.
    controller->addFault (mainRecords / 2, Fault{ Fault::unplug });
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (runClient ({ "unplugged" }));

    // Its OK ended the program, with the status of a failed update.
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (3)) << program.readOutput();
    EXPECT_FALSE (controller->getComponent (1).complete);
}

TEST_F (Accessibility, JapaneseChosenThroughTheLanguageList)
{
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (runClient ({ "japanese", QRX_SOURCE_DIR "/App/Binary/texts" }));
    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

TEST_F (Accessibility, FoundByTheBussAddressAloneWithoutASessionBus)
{
    ASSERT_TRUE (startProgramOnTheAddressAlone());
    ASSERT_TRUE (runClient ({ "language" }));
    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

TEST_F (Accessibility, OnTheBusOnlyWhileAClientWantsIt)
{
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (runClient ({ "status" }));
    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

namespace
{
// A view that ends the run before any update, what leads to it, and how the run ends.
struct EndingView
{
    const char* name;
    const char* header;
    const char* caption;
    int status;
    void (*prepare) (VirtualTestbed& testbed, VirtualController& controller, const ProgramCopy& copy);
};

void PrintTo (const EndingView& view, std::ostream* stream)
{
    *stream << view.name;
}

class EndingViews : public Accessibility, public ::testing::WithParamInterface<EndingView>
{
};

const EndingView endingViews[] = {
    { "NotConnected", "Your QRX-A7 is not connected.", "Close", 0,
      [] (VirtualTestbed& testbed, VirtualController& controller, const ProgramCopy&)
      { testbed.unplug (controller); } },
    { "FileError", "There is an error in the update file.", "OK", 4,
      [] (VirtualTestbed&, VirtualController&, const ProgramCopy& copy)
      {
          std::ofstream (copy.getFolder() + "/" + UpdateFileSet::getFileName (MODEL_A7, 0), std::ios::trunc)
              << "not an update";
      } },
};
} // namespace

TEST_P (EndingViews, ReadWithTheirOneButton)
{
    const auto& view = GetParam();
    view.prepare (*testbed, *controller, copy);
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (runClient ({ "ends", view.header, view.caption }));
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (view.status)) << program.readOutput();
}

INSTANTIATE_TEST_SUITE_P (Views, EndingViews, ::testing::ValuesIn (endingViews),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
class HungAccessibility : public Accessibility, public ::testing::WithParamInterface<AccessibilityBus::Part>
{
};

void PrintTo (AccessibilityBus::Part part, std::ostream* stream)
{
    *stream << (part == AccessibilityBus::Part::launcher ? "the launcher" : "the accessibility bus and registry");
}
} // namespace

// A part of the accessibility stack that has stopped answering holds up neither the window nor the
// update: the program waits for none of them.
TEST_P (HungAccessibility, HoldsUpNeitherTheWindowNorTheUpdate)
{
    ASSERT_TRUE (bus.hold (GetParam()));
    ASSERT_TRUE (startProgram());
    ASSERT_TRUE (run.bringTo ("complete"));
    ASSERT_TRUE (run.clickRightButton());
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
    expectBothImagesSent();
}

INSTANTIATE_TEST_SUITE_P (Parts, HungAccessibility,
                          ::testing::Values (AccessibilityBus::Part::launcher, AccessibilityBus::Part::busAndRegistry),
                          [] (const auto& info)
                          { return info.param == AccessibilityBus::Part::launcher ? "Launcher" : "BusAndRegistry"; });

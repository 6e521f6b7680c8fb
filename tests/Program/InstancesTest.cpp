// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// One instance per user: another user's running program or the names they made first neither
// block nor raise this user's program. The test runs as root and runs the program as a second,
// unprivileged user too (setpriv), so it needs root.
namespace
{
constexpr int timeoutMs = 20000;
constexpr int otherUid = 65534; // nobody

namespace fs = std::filesystem;

std::string makeFolder (uid_t owner, mode_t mode)
{
    char path[] = "/tmp/qrx-user-XXXXXX";

    if (mkdtemp (path) == nullptr || chown (path, owner, owner) != 0 || chmod (path, mode) != 0)
        return {};

    return path;
}

bool waitFor (const std::function<bool()>& done)
{
    return pollUntil (timeoutMs, done, 10);
}

// Connects to the socket from a child process that runs as uid, and waits there until the
// listener has taken the connection, which it closes at once. 0 when the child got that far.
int connectAs (uid_t uid, const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);

    const pid_t child = fork();

    if (child == 0)
    {
        if (uid != getuid()
            && (setgroups (0, nullptr) != 0 || setresgid (uid, uid, uid) != 0 || setresuid (uid, uid, uid) != 0))
            _exit (2);

        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);

        if (fd < 0 || connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            _exit (3);

        pollfd closed{ fd, POLLIN, 0 };
        char byte;
        _exit (poll (&closed, 1, timeoutMs) == 1 && read (fd, &byte, 1) == 0 ? 0 : 4);
    }

    int status = 0;

    if (child < 0 || waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1;

    return WEXITSTATUS (status);
}

// A sanitizer's suppressions file in the test's options is in the clone, whose folders another
// user may not enter (a home of mode 0700), and a sanitizer that cannot read it ends the program.
// The sanitizers' options for that user's program: each suppressions file is a copy in the folder
// given, which that user can enter.
Process::Environment withReadableSuppressions (const std::string& folder)
{
    // The sanitizers part their options at white space, commas and colons, except in quotes.
    const std::regex suppressions (R"re((^|[\s,:])suppressions=(?:'([^']*)'|"([^"]*)"|([^\s,:]*)))re");
    Process::Environment options;

    for (const std::string name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
    {
        const char* value = std::getenv (name.c_str());
        const std::string given = value != nullptr ? value : "";
        std::smatch match;

        if (! std::regex_search (given, match, suppressions))
            continue;

        const auto file = match[2].matched ? match[2].str() : match[3].matched ? match[3].str() : match[4].str();
        const auto copy = folder + "/" + name + ".supp";
        std::error_code error;

        if (! fs::copy_file (file, copy, fs::copy_options::overwrite_existing, error))
        {
            ADD_FAILURE() << "cannot copy " << file << " for another user: " << error.message();
            continue;
        }

        fs::permissions (copy, fs::perms::others_read, fs::perm_options::add, error);
        options[name] = match.prefix().str() + match[1].str() + "suppressions=" + copy + match.suffix().str();
    }

    return options;
}

class Instances : public ProgramTest
{
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root, to run the program as a second user";

        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        // The program looks for controllers on the testbed, which the other user must read too.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator (testbed->getRootDir(), error))
            fs::permissions (entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                             error);
        fs::permissions (testbed->getRootDir(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                         error);

        otherRuntime = makeFolder (otherUid, 0700);
        otherHome = makeFolder (otherUid, 0700);
        ASSERT_FALSE (otherRuntime.empty());
        ASSERT_FALSE (otherHome.empty());
        otherSanitizerOptions = withReadableSuppressions (otherHome);
        ASSERT_TRUE (copy.isValid());
    }

    void TearDown() override
    {
        std::error_code error;
        fs::remove_all (otherRuntime, error);
        fs::remove_all (otherHome, error);
    }

    // The program as the other user, in that user's environment.
    ProgramRun::Options asOtherUser() const
    {
        ProgramRun::Options options;
        options.command = otherCommand();
        options.environment = otherEnvironment();
        return options;
    }

    std::vector<std::string> otherCommand() const
    {
        return { "/usr/bin/setpriv", "--reuid=" + std::to_string (otherUid), "--regid=" + std::to_string (otherUid),
                 "--clear-groups", copy.getProgram() };
    }

    Process::Environment otherEnvironment() const
    {
        auto environment = copy.getEnvironment();
        environment["XDG_RUNTIME_DIR"] = otherRuntime;
        environment["HOME"] = otherHome;
        for (const auto& [name, value] : otherSanitizerOptions)
            environment[name] = value;

        return environment;
    }

    // The program listens once its window is made, and so once that window has asked the window
    // manager for the focus: a window of the test's raised before then may lose it again, however
    // late a busy machine lets the request come.
    static bool hasStarted (const std::string& runtimeFolder)
    {
        return waitFor ([&] { return fs::exists (runtimeFolder + "/QRXUpdateProgram.socket"); });
    }

    ProgramCopy copy;
    std::string otherRuntime, otherHome;
    Process::Environment otherSanitizerOptions;
};
} // namespace

TEST_F (Instances, EachUserRunsOneAndRaisesOnlyTheirOwn)
{
    ProgramRun mineRun (copy), theirRun (copy);
    auto& mine = mineRun.getProcess();
    auto& theirs = theirRun.getProcess();
    ASSERT_TRUE (mineRun.launch());
    auto& probe = mineRun.getProbe();
    const auto myWindow = mineRun.getWindow();
    ASSERT_TRUE (hasStarted (*copy.getEnvironment().at ("XDG_RUNTIME_DIR"))) << mine.readOutput();

    // Mine running does not keep theirs from starting, and the reverse.
    ASSERT_TRUE (theirRun.launch (asOtherUser()));
    const auto theirWindow = theirRun.getWindow();
    ASSERT_TRUE (hasStarted (otherRuntime)) << theirs.readOutput();

    struct Launch
    {
        std::vector<std::string> command;
        Process::Environment environment;
        unsigned long raised, left;
    };

    const Launch launches[] = { { { copy.getProgram() }, copy.getEnvironment(), myWindow, theirWindow },
                                { otherCommand(), otherEnvironment(), theirWindow, myWindow } };

    for (const auto& launch : launches)
    {
        const auto other = probe.openOtherWindow ("another program");
        ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));

        Process second;
        ASSERT_TRUE (second.start (launch.command, launch.environment));
        EXPECT_EQ (second.finish (timeoutMs), std::optional<int> (0)) << second.readOutput();
        EXPECT_TRUE (probe.waitForActiveWindow (launch.raised, timeoutMs));
        EXPECT_NE (probe.getActiveWindow(), launch.left);
    }

    EXPECT_TRUE (mine.isRunning());
    EXPECT_TRUE (theirs.isRunning());

    for (auto* program : { &mine, &theirs })
    {
        program->signal (SIGTERM);
        EXPECT_EQ (program->finish (timeoutMs), std::optional<int> (0)) << program->readOutput();
    }
}

TEST_F (Instances, OnlyTheSameUserRaisesTheRunningOne)
{
    ProgramRun run (copy);
    ASSERT_TRUE (run.launch());
    auto& mine = run.getProcess();
    auto& probe = run.getProbe();
    const auto myWindow = run.getWindow();

    // Its folder and socket opened to everyone, as a careless hand could leave them: then only the
    // check of the peer's user keeps another user from raising the window.
    const auto runtime = *copy.getEnvironment().at ("XDG_RUNTIME_DIR");
    const auto socket = runtime + "/QRXUpdateProgram.socket";
    ASSERT_TRUE (waitFor ([&] { return fs::exists (socket); })) << "the program listens once its window is made";
    ASSERT_EQ (chmod (runtime.c_str(), 0711), 0);
    ASSERT_EQ (chmod (socket.c_str(), 0777), 0);

    const auto other = probe.openOtherWindow ("another program");
    ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));

    // The program has taken each connection when connectAs returns.
    EXPECT_EQ (connectAs (otherUid, socket), 0);
    EXPECT_FALSE (probe.waitForActiveWindow (myWindow, 1000));
    EXPECT_EQ (probe.getActiveWindow(), std::optional<unsigned long> (other));

    EXPECT_EQ (connectAs (getuid(), socket), 0);
    EXPECT_TRUE (probe.waitForActiveWindow (myWindow, timeoutMs));

    mine.signal (SIGTERM);
    EXPECT_EQ (mine.finish (timeoutMs), std::optional<int> (0)) << mine.readOutput();
}

//==============================================================================
// Without XDG_RUNTIME_DIR the program's folder is under the temp folder, where anyone can make its
// name first, open to all. Such a folder is not used, whoever owns it.
struct OpenFolder
{
    const char* name;
    uid_t owner;
};

void PrintTo (const OpenFolder& c, std::ostream* os)
{
    *os << c.name;
}

class OpenInstanceFolder : public Instances, public ::testing::WithParamInterface<OpenFolder>
{
};

TEST_P (OpenInstanceFolder, IsNotUsed)
{
    const auto temp = makeFolder (0, 01777);
    ASSERT_FALSE (temp.empty());
    const auto open = temp + "/QRXUpdateProgram-0";
    ASSERT_EQ (mkdir (open.c_str(), 0777), 0);
    ASSERT_EQ (chown (open.c_str(), GetParam().owner, GetParam().owner), 0);
    ASSERT_EQ (chmod (open.c_str(), 0777), 0);

    ProgramRun::Options options;
    options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    options.environment["TMPDIR"] = temp;

    ProgramRun run (copy);
    EXPECT_TRUE (run.launch (options));
    auto& program = run.getProcess();

    EXPECT_TRUE (fs::is_empty (open));
    EXPECT_NE (program.readOutput().find ("is not a folder of this user's alone"), std::string::npos)
        << program.readOutput();

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();

    std::error_code error;
    fs::remove_all (temp, error);
}

INSTANTIATE_TEST_SUITE_P (Folders, OpenInstanceFolder,
                          ::testing::Values (OpenFolder{ "MadeByAnotherUser", otherUid },
                                             OpenFolder{ "TheUsersOwn", 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Instances, TheFolderItMakesUnderTheTempFolderIsTheUsersAlone)
{
    const auto temp = makeFolder (0, 01777);
    ASSERT_FALSE (temp.empty());

    ProgramRun::Options options;
    options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    options.environment["TMPDIR"] = temp;

    ProgramRun run (copy);
    ASSERT_TRUE (run.launch (options));
    auto& owner = run.getProcess();
    struct stat info;
    ASSERT_EQ (lstat ((temp + "/QRXUpdateProgram-0").c_str(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    owner.signal (SIGTERM);
    EXPECT_EQ (owner.finish (timeoutMs), std::optional<int> (0)) << owner.readOutput();

    std::error_code error;
    fs::remove_all (temp, error);
}

//==============================================================================
// A client of the same user that says its piece into the program's socket one byte every 150 ms,
// and connects again whenever the program lets it go: the program reads the controller's replies
// on the thread that takes those connections, and an update meanwhile must still end complete.
namespace
{
class TricklingClient
{
public:
    /** Trickles from now until stop(), and at most for limitMs, after which it hangs up: a
        program that waits on it then comes back. */
    TricklingClient (const std::string& socketPath, int limitMs)
    {
        if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_stop) == 0)
            m_thread = std::thread ([this, socketPath, limitMs] { run (socketPath, limitMs); });
    }

    ~TricklingClient()
    {
        stop();
    }

    /** Hangs up; the number of connections it made. */
    int stop()
    {
        if (m_thread.joinable())
        {
            close (m_stop[1]);
            m_thread.join();
            close (m_stop[0]);
        }

        return m_connections;
    }

private:
    void run (const std::string& socketPath, int limitMs)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
        pollfd stopped{ m_stop[0], POLLIN, 0 };
        int fd = -1;

        while (std::chrono::steady_clock::now() < deadline && poll (&stopped, 1, 150) == 0)
        {
            if (fd < 0)
            {
                fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

                if (fd >= 0 && connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
                    ++m_connections;
                else if (fd >= 0)
                {
                    close (fd);
                    fd = -1;
                }
            }

            if (fd >= 0 && send (fd, "t", 1, MSG_NOSIGNAL) != 1)
            {
                close (fd);
                fd = -1;
            }
        }

        if (fd >= 0)
            close (fd);
    }

    int m_stop[2] = { -1, -1 };
    int m_connections = 0;
    std::thread m_thread;

    TricklingClient (const TricklingClient&) = delete;
    TricklingClient& operator= (const TricklingClient&) = delete;
};
} // namespace

TEST_F (Instances, ATricklingClientOnTheSocketLeavesAnUpdateComplete)
{
    // Replies a little late, so that the update lasts a few seconds with the client at work.
    auto spec = ControllerSpec::forModel (1);
    spec.replyDelayMs = 100;
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);

    ProgramRun run (copy);
    ASSERT_TRUE (run.launch());
    auto& program = run.getProcess();
    const auto runtime = *copy.getEnvironment().at ("XDG_RUNTIME_DIR");
    ASSERT_TRUE (hasStarted (runtime)) << program.readOutput();
    ASSERT_TRUE (run.waitForView ("language"));

    // The right-hand button: OK on the language screen, then Start.
    ASSERT_TRUE (run.bringTo ("ready"));
    ASSERT_TRUE (run.clickRightButton());
    ASSERT_TRUE (waitFor ([&] { return controller->getReportCount() > 0; })) << program.readOutput();

    // Long past the wait for any one reply, were the program to wait on the client.
    TricklingClient client (runtime + "/QRXUpdateProgram.socket", 10000);
    std::string view;
    waitFor (
        [&]
        {
            view = getProgramView();
            return view == "complete" || view == "warning" || ! program.isRunning();
        });
    const int connections = client.stop();

    EXPECT_EQ (view, "complete") << controller->describe() << "\n" << program.readOutput();
    EXPECT_GT (connections, 0);

    // Close, the final view's one button.
    ASSERT_TRUE (run.clickRightButton());
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
    EXPECT_NE (program.readOutput().find (" result=complete "), std::string::npos) << program.readOutput();
}

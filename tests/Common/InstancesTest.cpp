// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualController.h"
#include "support/ProgramCopy.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// One instance per user: another user's running program or the names they made first neither
// block nor raise this user's program. The test runs as root and runs the program as a second,
// unprivileged user too (setpriv), so it needs root.
namespace
{
// Starts the real program as separate processes for root and for a second user on one X display,
// and judges it by its windows, output, exit codes and folders. SetUp prepares the testbed and the
// second user's own folders first, since a launch as that user depends on both. asOtherUser and
// otherEnvironment then turn the same program copy into that user's launch, and the two belong
// together. Windows are looked up by process ID, because both users' windows carry the same title.
constexpr int timeoutMs = 20000;
constexpr int otherUid = 65534; // nobody

namespace fs = std::filesystem;

// Returns an empty string when any step fails, so callers check for that before they use the path.
std::string makeFolder (uid_t owner, mode_t mode)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char path[] = "/tmp/qrx-user-XXXXXX";

    if (mkdtemp (path) == nullptr || chown (path, owner, owner) != 0 || chmod (path, mode) != 0)
        return {};

    return path;
}

class Instances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display with a window manager";

        if (getuid() != 0)
            GTEST_SKIP() << "needs root, to run the program as a second user";

        // The program looks for controllers on the testbed, which the other user must read too.
        ASSERT_TRUE (VirtualTestbed::isPreloaded()) << "needs LD_PRELOAD=libumockdev-preload.so.0";
        // Held by pointer so that it is built only after the checks above have passed; copy and
        // probe already exist by then, as plain members.
        testbed = std::make_unique<VirtualTestbed>();
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator (testbed->getRootDir(), error))
            fs::permissions (entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                             error);
        // The recursive iterator yields what lies below the root but not the root itself. Without
        // this call the second user could not pass through the root to the entries opened up
        // above.
        fs::permissions (testbed->getRootDir(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                         error);

        // A runtime folder has to belong to its user with mode 0700, so root's own could not serve
        // the second user.
        otherRuntime = makeFolder (otherUid, 0700);
        otherHome = makeFolder (otherUid, 0700);
        ASSERT_FALSE (otherRuntime.empty());
        ASSERT_FALSE (otherHome.empty());
        ASSERT_TRUE (copy.isValid());
        ASSERT_TRUE (probe.isOpen());
    }

    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, when the paths may still
        // be empty. remove_all then removes nothing, and the error code keeps it from throwing.
        std::error_code error;
        fs::remove_all (otherRuntime, error);
        fs::remove_all (otherHome, error);
    }

    std::vector<std::string> asOtherUser() const
    {
        // setpriv replaces itself with the program, so the process ID stays the one that was
        // started and the window can be found by it. Without --clear-groups the program would keep
        // root's supplementary groups.
        return { "/usr/bin/setpriv", "--reuid=" + std::to_string (otherUid), "--regid=" + std::to_string (otherUid),
                 "--clear-groups", copy.getProgram() };
    }

    Process::Environment otherEnvironment() const
    {
        auto environment = copy.getEnvironment();
        environment["XDG_RUNTIME_DIR"] = otherRuntime;
        environment["HOME"] = otherHome;
        return environment;
    }

    std::unique_ptr<VirtualTestbed> testbed;
    ProgramCopy copy;
    X11Probe probe;
    std::string otherRuntime, otherHome;
};
} // namespace

TEST_F (Instances, EachUserRunsOneAndRaisesOnlyTheirOwn)
{
    Process mine, theirs;
    ASSERT_TRUE (mine.start ({ copy.getProgram() }, copy.getEnvironment()));
    const auto myWindow = probe.waitForWindow (programTitle, mine.getPid(), timeoutMs);
    ASSERT_TRUE (myWindow.has_value()) << mine.readOutput();

    // Mine running does not keep theirs from starting, and the reverse.
    ASSERT_TRUE (theirs.start (asOtherUser(), otherEnvironment()));
    const auto theirWindow = probe.waitForWindow (programTitle, theirs.getPid(), timeoutMs);
    ASSERT_TRUE (theirWindow.has_value()) << theirs.readOutput();

    struct Launch
    {
        std::vector<std::string> command;
        Process::Environment environment;
        // raised is the window this launch must bring to the front; left is the other user's,
        // which must not become active.
        unsigned long raised, left;
    };

    const Launch launches[] = { { { copy.getProgram() }, copy.getEnvironment(), *myWindow, *theirWindow },
                                { asOtherUser(), otherEnvironment(), *theirWindow, *myWindow } };

    for (const auto& launch : launches)
    {
        // Takes the focus away first. Otherwise the expected window could be active already, and
        // the check below would pass without anything having been raised.
        const auto other = probe.openOtherWindow ("another program");
        ASSERT_TRUE (probe.waitForActiveWindow (other, timeoutMs));

        Process second;
        ASSERT_TRUE (second.start (launch.command, launch.environment));
        // The second launch has to end by itself with status 0, as no signal is sent to it.
        EXPECT_EQ (second.finish (timeoutMs), std::optional<int> (0)) << second.readOutput();
        EXPECT_TRUE (probe.waitForActiveWindow (launch.raised, timeoutMs));
        EXPECT_NE (probe.getActiveWindow(), launch.left);
    }

    // Both first instances outlive the launches: a second start hands over to the running one and
    // does not replace it.
    EXPECT_TRUE (mine.isRunning());
    EXPECT_TRUE (theirs.isRunning());

    for (auto* program : { &mine, &theirs })
    {
        program->signal (SIGTERM);
        EXPECT_EQ (program->finish (timeoutMs), std::optional<int> (0)) << program->readOutput();
    }
}

TEST_F (Instances, AFolderThatAnotherUserMadeUnderItsNameIsNotUsed)
{
    // Without XDG_RUNTIME_DIR the program's folder is under the temp folder, where anyone can make
    // its name first: here the other user did, open to all.
    const auto temp = makeFolder (0, 01777);
    ASSERT_FALSE (temp.empty());
    // The name has to be the one the program uses under TMPDIR; the second half of the test looks
    // for the same name.
    const auto squatted = temp + "/QRXUpdateProgram-0";
    ASSERT_EQ (mkdir (squatted.c_str(), 0777), 0);
    ASSERT_EQ (chown (squatted.c_str(), otherUid, otherUid), 0);
    // mkdir's mode is cut by the umask: with 022, 0777 becomes 0755. chmod sets the full mode
    // whatever the umask.
    ASSERT_EQ (chmod (squatted.c_str(), 0777), 0);

    auto environment = copy.getEnvironment();
    environment["XDG_RUNTIME_DIR"] = std::nullopt;
    environment["TMPDIR"] = temp;

    Process program;
    ASSERT_TRUE (program.start ({ copy.getProgram() }, environment));
    EXPECT_TRUE (probe.waitForWindow (programTitle, program.getPid(), timeoutMs).has_value()) << program.readOutput();

    // The window alone would not show that the folder was refused. It must also have stayed empty,
    // and the output must give the reason.
    EXPECT_TRUE (fs::is_empty (squatted));
    EXPECT_NE (program.readOutput().find ("is not a folder of this user's alone"), std::string::npos)
        << program.readOutput();

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();

    // The folder the program makes for itself there is its user's alone.
    environment["TMPDIR"] = temp + "/own";
    ASSERT_EQ (mkdir ((temp + "/own").c_str(), 01777), 0);
    ASSERT_EQ (chmod ((temp + "/own").c_str(), 01777), 0);
    Process owner;
    ASSERT_TRUE (owner.start ({ copy.getProgram() }, environment));
    ASSERT_TRUE (probe.waitForWindow (programTitle, owner.getPid(), timeoutMs).has_value()) << owner.readOutput();
    struct stat info;
    // lstat does not follow links, so a symbolic link under this name would fail the directory
    // check.
    ASSERT_EQ (lstat ((temp + "/own/QRXUpdateProgram-0").c_str(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    // The mask leaves only the permission bits: a directory's 040700 becomes 0700.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    owner.signal (SIGTERM);
    EXPECT_EQ (owner.finish (timeoutMs), std::optional<int> (0)) << owner.readOutput();

    std::error_code error;
    fs::remove_all (temp, error);
}

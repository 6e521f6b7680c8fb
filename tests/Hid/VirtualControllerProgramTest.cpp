// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSide.h"

#include "support/Process.h"
#include "support/X11Probe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <juce_core/juce_core.h>

// The stand-alone qrx-virtual-controller, running a host program on its testbed.
namespace
{
const std::string tool = QRX_VIRTUAL_CONTROLLER_PATH;
const std::string client = QRX_HID_CLIENT_PATH;

// A file that cannot be opened gives an empty vector, so the comparison with the expected records
// fails instead of the read.
std::vector<uint8_t> readFile (const juce::File& file)
{
    std::ifstream stream (file.getFullPathName().toStdString(), std::ios::binary);
    return std::vector<uint8_t> (std::istreambuf_iterator<char> (stream), {});
}
} // namespace

TEST (VirtualControllerProgram, RunsAHostOnItsTestbedAndTellsWhatArrived)
{
    // TemporaryFile only picks an unused name; the directory is made here, and removed at the end
    // with the images in it.
    juce::TemporaryFile directory;
    ASSERT_TRUE (directory.getFile().createDirectory());

    Process run;
    // What follows "--" is the host's own command line. Its 10 and 5 come back below as the record
    // counts of the two components.
    ASSERT_TRUE (run.start ({ tool, "--controller", "model=R5,version=0x0123,block=4,location=1-3", "--controller",
                              "model=A7,location=1-1", "--save", directory.getFile().getFullPathName().toStdString(),
                              "--", client, "2", "10", "5" }));
    // finish() gives an optional, so a run that yields no status fails here just as a non-zero one
    // does.
    ASSERT_EQ (run.finish (60000), std::optional<int> (0)) << run.readOutput();

    const auto output = run.readOutput();
    // The setting 0x0123 is shown by its hexadecimal digits.
    EXPECT_NE (output.find ("version 123"), std::string::npos) << output;
    EXPECT_NE (output.find ("transfer complete"), std::string::npos) << output;
    // 17 reports are one start command and 10 records for component 1, then one start command and
    // 5 records for component 2.
    EXPECT_NE (output.find ("controller 1 (1209:0002 at 1-3): 17 reports, 0 errors; component 1: 10/10 records, "
                            "complete"),
               std::string::npos)
        << output;
    EXPECT_NE (output.find ("component 2: 5/5 records, complete"), std::string::npos) << output;
    // The client must have spoken to the R5 alone, although an A7 was plugged in beside it.
    EXPECT_NE (output.find ("controller 2 (1209:0001 at 1-1): 0 reports"), std::string::npos) << output;

    EXPECT_EQ (readFile (directory.getFile().getChildFile ("controller1-component1.bin")),
               HostSide::makeRecords (1, 10));
    EXPECT_EQ (readFile (directory.getFile().getChildFile ("controller1-component2.bin")),
               HostSide::makeRecords (2, 5));
    directory.getFile().deleteRecursively();
}

TEST (VirtualControllerProgram, PlugsInLaterAndUnplugsOnCommand)
{
    // The host starts with no controller present, as plug=300 delays it, and loses it again at the
    // sixth report.
    Process run;
    ASSERT_TRUE (run.start ({ tool, "--controller", "model=NOVA,plug=300,unplug=6", "--", client, "3", "20", "0" }));
    EXPECT_EQ (run.finish (60000), std::optional<int> (1)) << run.readOutput();

    const auto output = run.readOutput();
    EXPECT_NE (output.find ("version 100"), std::string::npos) << output;
    EXPECT_NE (output.find ("transfer failed"), std::string::npos) << output;
    // Six reports are the start command and five records. The sixth sets off the unplugging and
    // its record is not taken, which leaves 4 of 20.
    EXPECT_NE (output.find ("6 reports, 0 errors; component 1: 4/20 records, incomplete"), std::string::npos) << output;
}

// Status 2 with the usage text tells a refused command line from the client's own 0 and 1 in the
// tests above.
TEST (VirtualControllerProgram, RefusesAnUnknownSetting)
{
    Process run;
    ASSERT_TRUE (run.start ({ tool, "--controller", "model=A9", "--", client, "1", "1", "1" }));
    EXPECT_EQ (run.finish (60000), std::optional<int> (2));
    EXPECT_NE (run.readOutput().find ("usage: qrx-virtual-controller"), std::string::npos);
}

TEST (VirtualControllerProgram, RunsTheRealProgramUntilItIsQuit)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display with a window manager";

    X11Probe probe;
    ASSERT_TRUE (probe.isOpen());

    // The window's title is the program's name in the user's language: English here.
    Process run;
    // LANGUAGE, LC_ALL and LC_MESSAGES each take precedence over LANG, so LANG=C decides the
    // language only with those three out of the way.
    ASSERT_TRUE (
        run.start ({ tool, "--controller", "model=A7", "--", QRX_PROGRAM_PATH }, { { "LANGUAGE", std::nullopt },
                                                                                   { "LC_ALL", std::nullopt },
                                                                                   { "LC_MESSAGES", std::nullopt },
                                                                                   { "LANG", "C" } }));
    // Once the window is seen the program is up, so the signal below meets a running program and
    // not one still starting.
    ASSERT_TRUE (probe.waitForWindow ("Updater Program", 20000).has_value()) << run.readOutput();

    // The desktop's quit command reaches the program through the virtual controller, which ends
    // with the program's status: 4, as no update files lie beside the build's program.
    run.signal (SIGINT);
    EXPECT_EQ (run.finish (20000), std::optional<int> (4)) << run.readOutput();
    // The program found a controller on the testbed but must not have sent it anything before it
    // was quit.
    EXPECT_NE (run.readOutput().find ("controller 1 (1209:0001 at 1-1): 0 reports"), std::string::npos)
        << run.readOutput();
}

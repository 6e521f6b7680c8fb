// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/HidCtrl.h"
#include "Common/includes.h"
#include "HidDeviceIds.h"
#include "support/Process.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

// How the HID layer behaves where udev is missing, how its tests behave without the testbed, and
// the udev rule that the build makes.
namespace
{
// The child's environment with the udev shim preloaded, then umockdev's library if mocked. ld.so
// splits LD_PRELOAD at spaces too: the shim is named without its folder, which LD_LIBRARY_PATH
// gives, so that a build folder's path may have one.
Process::Environment withShim (bool mocked = false)
{
    const std::filesystem::path shim (QRX_UDEV_SHIM_PATH);
    auto preload = shim.filename().string();

    if (! std::string (QRX_SANITIZER_RUNTIME).empty())
        preload = std::string (QRX_SANITIZER_RUNTIME) + ":" + preload;

    if (mocked)
        preload += ":libumockdev-preload.so.0";

    return { { "LD_PRELOAD", preload }, { "LD_LIBRARY_PATH", shim.parent_path().string() } };
}

// The child's output for a failure's message. CTest takes a test whose output holds GoogleTest's
// mark of a skipped test for skipped, whatever its status: the child's marks are given changed.
std::string withoutSkipMarks (std::string output)
{
    return std::regex_replace (output, std::regex (R"(\[  SKIPPED \])"), "[ (skipped) ]");
}

std::string ownExecutable()
{
    // The link names the running program whatever the working directory or argv[0].
    return juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
}

std::string currentTestFilter()
{
    // There is a current test only while one runs, so call this from a test body. For a
    // parameterized test the names include the instance, and the child runs just that one case.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string ("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

int countLines (const std::string& text, const std::string& prefix)
{
    std::istringstream lines (text);
    int count = 0;

    for (std::string line; std::getline (lines, line);)
        count += line.rfind (prefix, 0) == 0 ? 1 : 0;

    return count;
}
} // namespace

TEST (HidWithoutUdev, TheLayerSaysSoOnceAndTheProgramRunsOnWithoutAController)
{
    if (std::getenv ("QRX_TEST_WITHOUT_UDEV") == nullptr)
    {
        // Here: run this same test again in a child where udev cannot be had.
        Process child;
        auto environment = withShim();
        environment["QRX_TEST_WITHOUT_UDEV"] = "1";
        ASSERT_TRUE (child.start ({ ownExecutable(), currentTestFilter() }, environment));
        ASSERT_EQ (child.finish (60000), std::optional<int> (0)) << child.readOutput();

        const auto output = child.readOutput();
        EXPECT_EQ (output.find ("cannot be preloaded"), std::string::npos) << output;
        EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_EQ (countLines (output, "QRX HID: "), 1) << output;
        EXPECT_NE (output.find ("QRX HID: cannot create the HID manager"), std::string::npos) << output;
        return;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    HidCtrl ctrl;
    RecordingHandler handler;
    unsigned char report[32] = { 0xF0 };

    EXPECT_TRUE (ctrl.initialize (&handler, MODEL_A7));
    EXPECT_EQ (ctrl.getState(), HID_STATE_DISCONNECTED);
    EXPECT_FALSE (ctrl.setData (report, sizeof (report)));
    EXPECT_TRUE (flushMessages());
    ctrl.finalize();
    EXPECT_EQ (handler.removals + handler.matchings + handler.inputs, 0);
}

// One udev condition and what the layer should print under it. With a null variable the shim runs
// with no switch set; with a null expectedLine the child must print no line of the layer's at all.
struct PartialUdevCase
{
    const char* name;
    const char* variable;     // the shim's switch, or null
    const char* expectedLine; // the one line said, or null for none
};

void PrintTo (const PartialUdevCase& c, std::ostream* os)
{
    *os << c.name;
}

class HidWithPartialUdev : public ::testing::TestWithParam<PartialUdevCase>
{
};

// This machine runs no udevd; the shim can pretend it does.
TEST_P (HidWithPartialUdev, TheControllerPluggedInAtStartIsFoundAndAMissingPieceIsSaidOnce)
{
    const auto& c = GetParam();

    if (std::getenv ("QRX_TEST_PARTIAL_UDEV") == nullptr)
    {
        Process child;
        auto environment = withShim (true);
        environment["QRX_TEST_PARTIAL_UDEV"] = "1";

        if (c.variable != nullptr)
            environment[c.variable] = "1";

        ASSERT_TRUE (child.start ({ ownExecutable(), currentTestFilter() }, environment));
        ASSERT_EQ (child.waitForExit (60000), std::optional<int> (0)) << child.readOutput();

        const auto output = child.readOutput();
        EXPECT_EQ (output.find ("cannot be preloaded"), std::string::npos) << output;
        EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_EQ (countLines (output, "QRX HID: "), c.expectedLine != nullptr ? 1 : 0) << output;

        if (c.expectedLine != nullptr)
        {
            EXPECT_NE (output.find (c.expectedLine), std::string::npos) << output;
        }

        return;
    }

    VirtualTestbed testbed;
    juce::ScopedJuceInitialiser_GUI juce;
    ASSERT_NE (testbed.attach (ControllerSpec::forModel (MODEL_A7)), nullptr);

    // Twice in one process, as a program that made its HID controller again would.
    for (int round = 0; round < 2; ++round)
    {
        HidCtrl ctrl;
        RecordingHandler handler;
        ASSERT_TRUE (ctrl.initialize (&handler, MODEL_A7));
        EXPECT_EQ (ctrl.getState(), HID_STATE_CONNECTED);
        EXPECT_EQ (ctrl.getVersion(), 100);
        EXPECT_TRUE (flushMessages());
        ctrl.finalize();
    }
}

// The third case does not set the switch for a running udevd either, yet the count of 1 allows
// only the line about watching, not the one about udev as well.
INSTANTIATE_TEST_SUITE_P (Hid, HidWithPartialUdev,
                          ::testing::Values (PartialUdevCase{ "WithoutUdevd", nullptr, "QRX HID: udev is not running" },
                                             PartialUdevCase{ "WithUdevd", "QRX_TEST_UDEVD_RUNNING", nullptr },
                                             PartialUdevCase{
                                                 "WithoutMonitor", "QRX_TEST_WITHOUT_MONITOR",
                                                 "QRX HID: cannot watch for controllers plugged in later" }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HidWithoutPreload, TheTestbedTestsSkipWithoutTouchingUdev)
{
    // Any use of udev would end the child: it must skip before it gets there.
    Process child;
    auto environment = withShim();
    environment["QRX_TEST_UDEV_FORBIDDEN"] = "1";
    ASSERT_TRUE (child.start ({ QRX_HID_UTIL_TEST_PATH }, environment));
    ASSERT_EQ (child.finish (60000), std::optional<int> (0)) << withoutSkipMarks (child.readOutput());

    const auto output = child.readOutput();
    EXPECT_EQ (output.find ("cannot be preloaded"), std::string::npos) << withoutSkipMarks (output);
    EXPECT_NE (output.find ("[  SKIPPED ]"), std::string::npos) << withoutSkipMarks (output);
    EXPECT_EQ (output.find ("[       OK ]"), std::string::npos) << withoutSkipMarks (output);
    EXPECT_EQ (output.find ("FAILED"), std::string::npos) << withoutSkipMarks (output);
}

TEST (UdevRule, LetsTheSeatUserOpenTheHidrawNodeOfEachModel)
{
    std::ifstream file (QRX_UDEV_RULES_FILE);
    ASSERT_TRUE (file.good());

    std::vector<std::pair<int, int>> ids;
    // Captures the vendor and product ids, each exactly four lowercase hex digits.
    const std::regex rule (R"re(KERNEL=="hidraw\*", SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
                           R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");

    for (std::string line; std::getline (file, line);)
    {
        std::smatch match;

        if (line.empty() || line[0] == '#')
            continue;

        // The whole line must match, so a rule with anything extra, or of another form, fails the
        // test.
        ASSERT_TRUE (std::regex_match (line, match, rule)) << line;
        // The ids are hexadecimal text: "001f" becomes 31.
        ids.emplace_back (std::stoi (match[1], nullptr, 16), std::stoi (match[2], nullptr, 16));
    }

    // Compares order and number too: one rule for each model, A7, R5, then NOVA, with no
    // duplicates.
    EXPECT_EQ (ids, (std::vector<std::pair<int, int>>{ { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_A7 },
                                                       { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_R5 },
                                                       { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_NOVA } }));
}

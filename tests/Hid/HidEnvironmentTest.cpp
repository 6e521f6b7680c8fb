// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/HidCtrl.h"
#include "Common/includes.h"
#include "HidDeviceIds.h"
#include "support/Process.h"

#include <fstream>
#include <regex>
#include <sstream>

// How the HID layer behaves where udev is missing, how its tests behave without the testbed, and
// the udev rule that the build makes.
namespace
{
const std::string shimPreload = std::string (QRX_SANITIZER_RUNTIME).empty()
                                    ? std::string (QRX_UDEV_SHIM_PATH)
                                    : std::string (QRX_SANITIZER_RUNTIME) + ":" + QRX_UDEV_SHIM_PATH;

std::string ownExecutable()
{
    return juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
}

std::string currentTestFilter()
{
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
        ASSERT_TRUE (child.start ({ ownExecutable(), currentTestFilter() },
                                  { { "LD_PRELOAD", shimPreload }, { "QRX_TEST_WITHOUT_UDEV", "1" } }));
        ASSERT_EQ (child.waitForExit (60000), std::optional<int> (0)) << child.readOutput();

        const auto output = child.readOutput();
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

TEST (HidWithoutPreload, TheTestbedTestsSkipWithoutTouchingUdev)
{
    // Any use of udev would end the child: it must skip before it gets there.
    Process child;
    ASSERT_TRUE (child.start ({ QRX_HID_UTIL_TEST_PATH },
                              { { "LD_PRELOAD", shimPreload }, { "QRX_TEST_UDEV_FORBIDDEN", "1" } }));
    ASSERT_EQ (child.waitForExit (60000), std::optional<int> (0)) << child.readOutput();

    const auto output = child.readOutput();
    EXPECT_NE (output.find ("[  SKIPPED ]"), std::string::npos) << output;
    EXPECT_EQ (output.find ("[       OK ]"), std::string::npos) << output;
    EXPECT_EQ (output.find ("FAILED"), std::string::npos) << output;
}

TEST (UdevRule, LetsTheSeatUserOpenTheHidrawNodeOfEachModel)
{
    std::ifstream file (QRX_UDEV_RULES_FILE);
    ASSERT_TRUE (file.good());

    std::vector<std::pair<int, int>> ids;
    const std::regex rule (R"re(KERNEL=="hidraw\*", SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
                           R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");

    for (std::string line; std::getline (file, line);)
    {
        std::smatch match;

        if (line.empty() || line[0] == '#')
            continue;

        ASSERT_TRUE (std::regex_match (line, match, rule)) << line;
        ids.emplace_back (std::stoi (match[1], nullptr, 16), std::stoi (match[2], nullptr, 16));
    }

    EXPECT_EQ (ids, (std::vector<std::pair<int, int>>{ { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_A7 },
                                                       { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_R5 },
                                                       { QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_NOVA } }));
}

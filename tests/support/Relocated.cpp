// SPDX-License-Identifier: GPL-3.0-or-later
#include "Relocated.h"

#include "Process.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
const char* const relocatedVariable = "QRX_TEST_RELOCATED";
}

bool isRelocatedRun()
{
    return std::getenv (relocatedVariable) != nullptr;
}

bool runBesideFiles (const std::map<std::string, std::string>& files, StartedAs startedAs)
{
    if (isRelocatedRun())
        return true;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName = std::string (info->test_suite_name()) + "." + info->name();

    const auto directory = juce::File::createTempFile ("qrx-beside");
    EXPECT_TRUE (directory.createDirectory().wasOk());

    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    const auto copy = directory.getChildFile (self.getFileName());
    EXPECT_TRUE (self.copyFileTo (copy));
    copy.setExecutePermission (true);

    // JUCE's replaceWithData deletes the file for no data: an empty file is made on its own.
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE (bytes.empty() ? directory.getChildFile (name).create().wasOk()
                                   : directory.getChildFile (name).replaceWithData (bytes.data(), bytes.size()));

    Process::Options options;
    if (startedAs == StartedAs::bareNameThroughPath)
        options = { copy.getFileName().toStdString(), "/" };

    Process child;
    EXPECT_TRUE (child.start ({ copy.getFullPathName().toStdString(), "--gtest_filter=" + testName },
                              { { relocatedVariable, "1" } }, options));
    // The wait and gdb's dump of a hung copy (at most 30 s) end well before CTest's 120 s, which
    // would kill this process with the dump unread.
    const auto code = child.finish (75000);
    const auto output = child.readOutput();

    // A filter that matches nothing passes too: make sure the test really ran there.
    EXPECT_EQ (code, std::optional<int> (0)) << "relocated run of " << testName << " failed:\n" << output;
    EXPECT_NE (output.find ("[  PASSED  ] 1 test."), std::string::npos) << output;

    directory.deleteRecursively();
    return false;
}

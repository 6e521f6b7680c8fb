// SPDX-License-Identifier: GPL-3.0-or-later
#include "Process.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

// A child that hangs explains itself: its threads' stacks come with its output.
namespace
{
std::string ownExecutable()
{
    return juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
}
} // namespace

// Not static, and never inlined: the stack dump must show it by name.
[[gnu::noinline]] void waitForAnAnswerThatNeverComes()
{
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held (lock);
    never.wait (held, [] { return false; });
}

TEST (HungChild, ShowsEveryThreadsStackBeforeItIsKilled)
{
    if (std::getenv ("QRX_TEST_HANG") != nullptr)
    {
        // Here, in the child: a fixture that never answers.
        std::thread worker (waitForAnAnswerThatNeverComes);
        worker.join();
    }

    Process child;
    ASSERT_TRUE (child.start ({ ownExecutable(), "--gtest_filter=HungChild.ShowsEveryThreadsStackBeforeItIsKilled" },
                              { { "QRX_TEST_HANG", "1" } }));

    EXPECT_EQ (child.finish (1000), std::nullopt);
    EXPECT_FALSE (child.isRunning());

    const auto output = child.readOutput();
    EXPECT_NE (output.find ("[ RUN      ] HungChild.ShowsEveryThreadsStackBeforeItIsKilled"), std::string::npos)
        << output;
    EXPECT_NE (output.find ("still ran after its time-out"), std::string::npos) << output;
    EXPECT_NE (output.find ("Thread 2"), std::string::npos) << output;
    EXPECT_NE (output.find ("waitForAnAnswerThatNeverComes"), std::string::npos) << output;
}

TEST (HungChild, AChildThatEndsInTimeGivesItsStatus)
{
    Process child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "echo done; exit 3" }));
    EXPECT_EQ (child.finish (20000), std::optional<int> (3));
    EXPECT_EQ (child.readOutput(), "done\n");
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/HidCtrl.h"
#include "Common/includes.h"
#include "support/Process.h"

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
class HidRace : public MockedHid
{
};

bool hasData (int fd)
{
    char byte;
    return recv (fd, &byte, 1, MSG_DONTWAIT) > 0;
}
} // namespace

// Sends go on in a tight loop on a worker thread while the message thread lets go of the device
// and takes it again, many times. Under the sanitizers nothing may touch freed memory or race;
// a send must never reach a descriptor that has been closed and given to something else; and a
// removal must never be undone by a send that tested the state just before it.
TEST_F (HidRace, SendsWhileTheMessageThreadLetsGoOfTheDevice)
{
    auto* a7 = testbed->attach (controller (MODEL_A7, 1));
    HidCtrl ctrl;
    RecordingHandler handler;
    ASSERT_TRUE (ctrl.initialize (&handler, MODEL_A7));
    ASSERT_EQ (ctrl.getState(), HID_STATE_CONNECTED);

    std::atomic<bool> running{ true };
    std::atomic<int> attempts{ 0 };
    std::atomic<int> sent{ 0 };

    std::thread worker (
        [&]
        {
            // A report the controller does not answer, so that no replies pile up.
            unsigned char report[32] = { 0xEE };

            while (running)
            {
                if (ctrl.setData (report, sizeof (report)))
                    ++sent;

                ++attempts;
            }
        });

    // Made as soon as HidUtil has let go, so that the node's descriptor number, once free, goes to it.
    int pair[2] = { -1, -1 };
    handler.onRemoval = [&] { ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0); };

    constexpr int cycles = 20;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        const int reportsBefore = a7->getReportCount();
        ASSERT_TRUE (runUntil ([&] { return a7->getReportCount() >= reportsBefore + 3; }));

        testbed->unplug (*a7);
        ASSERT_TRUE (runUntil ([&] { return handler.removals == cycle; }));

        const int attemptsBefore = attempts;
        ASSERT_TRUE (runUntil ([&] { return attempts >= attemptsBefore + 100; }));
        EXPECT_EQ (ctrl.getState(), HID_STATE_DISCONNECTED) << "cycle " << cycle;
        EXPECT_FALSE (hasData (pair[0]) || hasData (pair[1])) << "cycle " << cycle;
        close (pair[0]);
        close (pair[1]);

        testbed->plug (*a7);
        ASSERT_TRUE (runUntil ([&] { return handler.matchings == cycle; }));
    }

    running = false;
    worker.join();
    ctrl.finalize();

    EXPECT_GT (sent.load(), 3 * cycles);
    EXPECT_EQ (a7->getErrorCount(), a7->getReportCount());
}

// ThreadSanitizer symbolizes every report before a suppression can hide it, and its first
// symbolization in a process reads the executable from inside dl_iterate_phdr, which holds the
// loader's lock, closing it through umockdev's close(), which looks up libc's with dlsym. Against a
// dlopen on another thread (JUCE loads the X11 libraries while a panel is built) that deadlocked
// the panel's tests now and then. So the testbed's threads must leave it nothing to look up: the
// race test above, run again with the matched suppressions printed, matches none.
TEST (TestbedUnderThreadSanitizer, LeavesNothingForASuppressionToHide)
{
#if ! defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "for a ThreadSanitizer build";
#else
    if (! VirtualTestbed::isPreloaded())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";

    const char* options = std::getenv ("TSAN_OPTIONS");
    Process child;
    ASSERT_TRUE (child.start (
        { "/proc/self/exe", "--gtest_filter=HidRace.SendsWhileTheMessageThreadLetsGoOfTheDevice" },
        { { "TSAN_OPTIONS", std::string (options != nullptr ? options : "") + ":print_suppressions=1" } }));
    const auto code = child.finish (75000);
    const auto output = child.readOutput();

    EXPECT_EQ (code, std::optional<int> (0)) << output;
    EXPECT_NE (output.find ("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ (output.find ("Matched"), std::string::npos) << output;
#endif
}

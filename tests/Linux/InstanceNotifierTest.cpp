// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/InstanceNotifier.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The running instance reads a second launch's notice on its message thread, which also carries
// the controller's replies: a launch that is slow to say its piece, or says nothing and stays
// connected, must hold back neither that thread nor another launch's notice.
namespace
{
constexpr int timeoutMs = 20000;

namespace fs = std::filesystem;

bool runLoopUntil (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// A blocking client socket connected to the listener, as a second launch's; -1 when it fails.
int connectTo (const juce::File& socketFile)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd >= 0 && connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        close (fd);
        return -1;
    }

    return fd;
}

// Whether the listener has hung up on the client; waits up to waitMs for it.
bool isHungUp (int client, int waitMs)
{
    pollfd readable{ client, POLLIN, 0 };
    char byte;
    return poll (&readable, 1, waitMs) == 1 && recv (client, &byte, 1, MSG_DONTWAIT) == 0;
}

class InstanceNotices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A space in the folder's name, as a user's own folders may have.
        auto pattern = (fs::temp_directory_path() / "qrx notifier-XXXXXX").string();
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        m_folder = pattern;
        m_socketFile = juce::File (m_folder + "/instance.socket");

        m_notifier = std::make_unique<InstanceNotifier> (m_socketFile);
        ASSERT_TRUE (m_notifier->listen ([this] (const std::string& id) { onNotice (id); }));
    }

    void TearDown() override
    {
        m_notifier.reset();
        std::error_code error;
        fs::remove_all (m_folder, error);
    }

    virtual void onNotice (const std::string& id)
    {
        m_notices.push_back (id);
    }

    // Says this launch's startup id and hangs up, as the program's second launch does.
    void notifyAsASecondLaunch (const std::string& startupId) const
    {
        EXPECT_TRUE (InstanceNotifier (m_socketFile).notifyRunningInstance (startupId));
    }

    const juce::ScopedJuceInitialiser_GUI m_gui;
    std::string m_folder;
    juce::File m_socketFile;
    std::unique_ptr<InstanceNotifier> m_notifier;
    std::vector<std::string> m_notices;
};

//==============================================================================
struct StalledCase
{
    const char* name;
    int bytes; // sent one every 150 ms, after which the peer waits to be hung up on; 0: says nothing
};

void PrintTo (const StalledCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledLaunch : public InstanceNotices, public ::testing::WithParamInterface<StalledCase>
{
protected:
    void onNotice (const std::string& id) override
    {
        InstanceNotices::onNotice (id);

        if (id == "well-behaved")
            m_stalledStillHeld = ! m_sentAll && ! m_hungUp;
    }

    std::atomic<bool> m_sentAll{ false }; // a trickling peer's bytes
    std::atomic<bool> m_hungUp{ false };
    bool m_stalledStillHeld = false;
};

TEST_P (StalledLaunch, HoldsBackNoOtherLaunchAndIsTakenAsOneWithoutAStartupId)
{
    const int stalled = connectTo (m_socketFile);
    ASSERT_GE (stalled, 0);

    std::thread peer (
        [&]
        {
            bool sent = true;

            for (int i = 0; i < GetParam().bytes && sent; ++i)
            {
                if (i > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (150));

                sent = send (stalled, "t", 1, MSG_NOSIGNAL) == 1;
            }

            if (GetParam().bytes > 0 && sent)
                m_sentAll = true;

            if (! sent || isHungUp (stalled, timeoutMs))
                m_hungUp = true;
        });

    // Queued behind the stalled one, so a listener that waits on a peer reaches it only after.
    notifyAsASecondLaunch ("well-behaved");

    const bool bothTaken = runLoopUntil ([&] { return m_notices.size() == 2 && m_hungUp; });
    peer.join();
    close (stalled);
    ASSERT_TRUE (bothTaken) << m_notices.size() << " notices";

    EXPECT_TRUE (m_stalledStillHeld) << "the well-behaved launch waited until the stalled one was done";
    EXPECT_EQ (m_notices, (std::vector<std::string>{ "well-behaved", "" }));
    EXPECT_FALSE (m_sentAll) << "the trickling peer was let finish";
}

INSTANTIATE_TEST_SUITE_P (Peers, StalledLaunch,
                          ::testing::Values (
                              // Each byte well within the time a listener might give one piece.
                              StalledCase{ "Trickling", 40 },
                              // Connected, then nothing at all.
                              StalledCase{ "Silent", 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct NoticeCase
{
    const char* name;
    std::vector<std::string> pieces; // sent 50 ms apart, then the launch hangs up
    std::string expected;
};

void PrintTo (const NoticeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Notice : public InstanceNotices, public ::testing::WithParamInterface<NoticeCase>
{
};

const NoticeCase noticeCases[] = {
    { "AStartupId", { "launcher-1_TIME42" }, "launcher-1_TIME42" },
    { "NoStartupId", {}, "" },
    { "InPieces", { "laun", "cher-2", "_TIME7" }, "launcher-2_TIME7" },
    // Only the first 1024 bytes count.
    { "LongerThanANotice",
      { std::string (1000, 'a'), std::string (1000, 'b') },
      std::string (1000, 'a') + std::string (24, 'b') },
};

TEST_P (Notice, CarriesWhatTheLaunchSaidBeforeHangingUp)
{
    const int launch = connectTo (m_socketFile);
    ASSERT_GE (launch, 0);

    std::thread sender (
        [&]
        {
            for (const auto& piece : GetParam().pieces)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                (void) send (launch, piece.data(), piece.size(), MSG_NOSIGNAL);
            }

            close (launch);
        });

    const bool taken = runLoopUntil ([&] { return ! m_notices.empty(); });
    sender.join();
    ASSERT_TRUE (taken);
    EXPECT_EQ (m_notices, std::vector<std::string>{ GetParam().expected });
}

INSTANTIATE_TEST_SUITE_P (Launches, Notice, ::testing::ValuesIn (noticeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A flood of peers that never finish: the listener holds only a few at once, and a launch that
// comes after them still has its startup id taken.
class Flood : public InstanceNotices
{
protected:
    void onNotice (const std::string& id) override
    {
        InstanceNotices::onNotice (id);

        if (id == "after the flood")
            for (const int peer : m_flood)
                m_hungUpOn += isHungUp (peer, 0) ? 1 : 0;
    }

    static constexpr int floodSize = 64;
    std::vector<int> m_flood;
    int m_hungUpOn = 0;
};

TEST_F (Flood, HoldsFewPeersAtOnce)
{
    // Connected from a thread of its own: beyond the listener's backlog, a connection waits for
    // the message thread to take the ones before it.
    std::atomic<bool> connected{ false };
    std::thread flood (
        [&]
        {
            for (int i = 0; i < floodSize; ++i)
                if (const int peer = connectTo (m_socketFile); peer >= 0)
                    m_flood.push_back (peer);

            connected = true;
        });

    const bool allConnected = runLoopUntil ([&] { return connected.load(); });
    flood.join();
    ASSERT_TRUE (allConnected);
    ASSERT_EQ (m_flood.size(), (size_t) floodSize);

    notifyAsASecondLaunch ("after the flood");
    ASSERT_TRUE (runLoopUntil (
        [&] { return std::find (m_notices.begin(), m_notices.end(), "after the flood") != m_notices.end(); }));

    // Still connected and silent, more than half of them had been let go by then.
    EXPECT_GT (m_hungUpOn, floodSize / 2);
    EXPECT_TRUE (runLoopUntil ([&] { return m_notices.size() == floodSize + 1; }));
    EXPECT_EQ (std::count (m_notices.begin(), m_notices.end(), ""), floodSize);

    for (const int peer : m_flood)
        close (peer);
}

//==============================================================================
TEST_F (InstanceNotices, TheEndLetsGoOfAPeerStillHeldWithoutANotice)
{
    const int silent = connectTo (m_socketFile);
    ASSERT_GE (silent, 0);

    // Taken after the silent one, which the listener then holds.
    notifyAsASecondLaunch ("after it");
    ASSERT_TRUE (runLoopUntil ([&] { return ! m_notices.empty(); }));

    m_notifier.reset();
    EXPECT_TRUE (isHungUp (silent, timeoutMs));
    EXPECT_FALSE (m_socketFile.exists());
    EXPECT_EQ (m_notices, std::vector<std::string>{ "after it" });
    close (silent);
}
} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/**
    Lets a second launch by the same user tell the running instance to come to the front.

    The running instance listens on a socket in the user's private folder (see InstanceLock); the
    refused one connects to it once, sends its launcher's startup id, if it has one, and hangs up,
    which lets the desktop hand the focus over. Connections from other users are ignored all the same.

    What a launch sends is taken as it arrives, never waited for: the same thread reads the
    controller's replies. A launch that has not hung up within a second of connecting, or that is
    let go to make room when many are connected at once, counts as one without a startup id.

    All calls, and the callback, run on the message thread.
*/
class InstanceNotifier : private juce::Timer
{
public:
    explicit InstanceNotifier (const juce::File& socketFile);
    ~InstanceNotifier() override;

    /** Starts listening, replacing a socket file left behind by an instance that has ended: only
        the holder of the instance lock may call it. onNotify runs on the message thread for each
        launch by the same user, with the startup id it sent before hanging up, its first 1024
        bytes at most (empty when none, or when it was let go first). Returns false when the socket cannot be made (then
       no notice arrives). */
    bool listen (std::function<void (const std::string&)> onNotify);

    /** Tells the running instance of this user, with this launch's startup id (may be empty);
        false when none is listening. */
    bool notifyRunningInstance (const std::string& startupId) const;

private:
    struct Peer
    {
        int fd;
        std::string notice; // what has arrived so far
        std::chrono::steady_clock::time_point deadline;
    };

    void handleConnections();
    void handlePeer (int fd);
    void timerCallback() override;

    /** Lets the peer go, then tells of its launch. */
    void endPeer (size_t index, const std::string& startupId);
    void scheduleDeadline();

    juce::File m_socketFile;
    int m_socket = -1;
    std::function<void (const std::string&)> m_onNotify;
    std::vector<Peer> m_peers; // in the order they connected, so their deadlines' order too

    JUCE_DECLARE_NON_COPYABLE (InstanceNotifier)
};

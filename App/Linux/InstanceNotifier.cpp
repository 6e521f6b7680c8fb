// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstanceNotifier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Enough for any real burst of launches; a flood waits for the next turns of the message loop,
// which also delivers the controller's replies.
constexpr int maxConnectionsPerWakeUp = 8;

// A startup id is short; the launch sends it as soon as it has connected and then hangs up.
constexpr size_t maxNoticeSize = 1024;

// Far more than a launch takes to say its piece; one still connected then says nothing more that
// counts.
constexpr auto noticeTimeLimit = std::chrono::seconds (1);

// Far more launches than a user starts at once: a flood lets go of its oldest.
constexpr size_t maxPeers = 16;

bool makeAddress (const juce::File& socketFile, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    const auto path = socketFile.getFullPathName().toStdString();

    // A path that fills sun_path is refused too, so that at least one zero from the memset ends
    // the string, as unlink needs.
    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.data(), path.size());
    return true;
}
} // namespace

InstanceNotifier::InstanceNotifier (const juce::File& socketFile)
    : m_socketFile (socketFile)
{
}

InstanceNotifier::~InstanceNotifier()
{
    stopTimer();

    for (const auto& peer : m_peers)
    {
        juce::LinuxEventLoop::unregisterFdCallback (peer.fd);
        close (peer.fd);
    }

    m_peers.clear();

    if (m_socket >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (m_socket);
        close (m_socket);
        unlink (m_socketFile.getFullPathName().toRawUTF8());
    }
}

bool InstanceNotifier::listen (std::function<void (const std::string&)> onNotify)
{
    if (m_socket >= 0)
        return true;

    sockaddr_un address;

    if (! makeAddress (m_socketFile, address))
        return false;

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return false;

    // bind fails on an existing path, such as one left by a crash. This would also remove the
    // socket of an instance still listening, so call listen only when no other runs.
    unlink (address.sun_path);

    if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0)
    {
        close (fd);
        return false;
    }

    m_socket = fd;
    m_onNotify = std::move (onNotify);
    juce::LinuxEventLoop::registerFdCallback (m_socket, [this] (int) { handleConnections(); });
    return true;
}

void InstanceNotifier::handleConnections()
{
    for (int i = 0; i < maxConnectionsPerWakeUp; ++i)
    {
        const int client = accept4 (m_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (client < 0)
            return;

        ucred credentials{};
        socklen_t size = sizeof (credentials);

        if (getsockopt (client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != getuid())
        {
            close (client);
            continue;
        }

        if (m_peers.size() >= maxPeers)
            endPeer (0, {});

        m_peers.push_back ({ client, {}, std::chrono::steady_clock::now() + noticeTimeLimit });
        juce::LinuxEventLoop::registerFdCallback (client, [this] (int fd) { handlePeer (fd); });
        scheduleDeadline();
    }
}

void InstanceNotifier::handlePeer (int fd)
{
    // A call may still come, in the same turn of the loop, for a peer let go by an earlier call.
    const auto peer = std::find_if (m_peers.begin(), m_peers.end(), [fd] (const Peer& p) { return p.fd == fd; });

    if (peer == m_peers.end())
        return;

    const auto index = (size_t) std::distance (m_peers.begin(), peer);
    auto& notice = peer->notice;
    char buffer[256];

    // Only what has arrived: the rest, if any, comes on a later call.
    for (;;)
    {
        const auto got = recv (fd, buffer, std::min (sizeof (buffer), maxNoticeSize - notice.size()), MSG_DONTWAIT);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;

        if (got > 0)
            notice.append (buffer, (size_t) got);

        // The hang-up, or all that counts, has arrived; a failed read leaves nothing to go by.
        if (got == 0 || notice.size() == maxNoticeSize)
        {
            const auto startupId = std::move (notice);
            endPeer (index, startupId);
            return;
        }

        if (got < 0)
        {
            endPeer (index, {});
            return;
        }
    }
}

void InstanceNotifier::timerCallback()
{
    const auto now = std::chrono::steady_clock::now();

    while (! m_peers.empty() && m_peers.front().deadline <= now)
        endPeer (0, {});

    scheduleDeadline();
}

void InstanceNotifier::endPeer (size_t index, const std::string& startupId)
{
    const int fd = m_peers[index].fd;
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    close (fd);
    m_peers.erase (m_peers.begin() + (std::ptrdiff_t) index);
    scheduleDeadline();

    if (m_onNotify != nullptr)
        m_onNotify (startupId);
}

void InstanceNotifier::scheduleDeadline()
{
    if (m_peers.empty())
    {
        stopTimer();
        return;
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (m_peers.front().deadline
                                                                             - std::chrono::steady_clock::now());
    startTimer (std::max (1, (int) left.count() + 1));
}

bool InstanceNotifier::notifyRunningInstance (const std::string& startupId) const
{
    sockaddr_un address;

    if (! makeAddress (m_socketFile, address))
        return false;

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    // The connection can succeed before the other side accepts it, so true means that an instance
    // listens, not that it has read the ID.
    const bool connected = connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;

    // MSG_NOSIGNAL turns a hang-up by the other side into an ignored error instead of a SIGPIPE
    // that would end this process.
    if (connected && ! startupId.empty())
        (void) send (fd, startupId.data(), std::min (startupId.size(), maxNoticeSize), MSG_NOSIGNAL);

    close (fd);
    return connected;
}

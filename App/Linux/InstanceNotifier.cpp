// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstanceNotifier.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Enough for any real burst of launches; a flood waits for the next turns of the message loop,
// which also delivers the controller's replies.
constexpr int maxConnectionsPerWakeUp = 8;

// A startup id is short; the launch sends it as soon as it has connected and then hangs up. One
// that says nothing in that time is taken as a launch without one.
constexpr size_t maxNoticeSize = 1024;
constexpr int noticeTimeoutMs = 200;

// Reading ends when the sender hangs up, when it stays silent for the timeout, on an error or once
// the size limit is reached; what has arrived by then is the notice.
std::string readNotice (int client)
{
    std::string notice;
    char buffer[256];

    while (notice.size() < maxNoticeSize)
    {
        pollfd readable{ client, POLLIN, 0 };

        if (poll (&readable, 1, noticeTimeoutMs) <= 0)
            break;

        // The accepted socket itself is blocking, so MSG_DONTWAIT keeps the message thread from
        // hanging should poll's answer no longer hold.
        const auto got = recv (client, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (got <= 0)
            break;

        notice.append (buffer, (size_t) got);
    }

    // The last piece can overshoot the limit: 1000 bytes held plus 256 more make 1256, cut to 1024
    // here.
    return notice.substr (0, std::min (notice.size(), maxNoticeSize));
}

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
    if (m_socket >= 0)
    {
        // The callback goes before the descriptor is closed, so the event loop never watches a
        // closed or reused number. A notifier that never listened leaves the socket file alone.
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
        // The listening socket is non-blocking, so an empty queue gives -1 and ends the loop.
        const int client = accept4 (m_socket, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
            return;

        ucred credentials{};
        socklen_t size = sizeof (credentials);
        // The kernel supplies the peer's user ID; a connection from another user is closed unread
        // and not reported.
        const bool sameUser =
            getsockopt (client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
        const auto startupId = sameUser ? readNotice (client) : std::string();
        close (client);

        if (sameUser && m_onNotify != nullptr)
            m_onNotify (startupId);
    }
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstanceNotifier.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
socklen_t makeAddress (const juce::String& name, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    // A leading zero byte puts the name in the abstract namespace: nothing on disk to clean up.
    const auto text = (name + "-" + juce::String ((int) getuid())).toStdString();
    const auto length = std::min (text.size(), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, text.data(), length);

    return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
}
} // namespace

InstanceNotifier::InstanceNotifier (const juce::String& applicationName)
    : m_name (applicationName)
{
}

InstanceNotifier::~InstanceNotifier()
{
    if (m_socket >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (m_socket);
        close (m_socket);
    }
}

bool InstanceNotifier::listen (std::function<void()> onNotify)
{
    if (m_socket >= 0)
        return true;

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return false;

    sockaddr_un address;
    const auto length = makeAddress (m_name, address);

    if (bind (fd, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (fd, 4) != 0)
    {
        close (fd);
        return false;
    }

    m_socket = fd;
    m_onNotify = std::move (onNotify);
    juce::LinuxEventLoop::registerFdCallback (m_socket, [this] (int) { handleConnection(); });
    return true;
}

void InstanceNotifier::handleConnection()
{
    for (;;)
    {
        const int client = accept4 (m_socket, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
            return;

        // The name is visible to every user on the machine: only the same user may raise the window.
        ucred credentials{};
        socklen_t size = sizeof (credentials);
        const bool sameUser =
            getsockopt (client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
        close (client);

        if (sameUser && m_onNotify != nullptr)
            m_onNotify();
    }
}

bool InstanceNotifier::notifyRunningInstance() const
{
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_un address;
    const auto length = makeAddress (m_name, address);
    const bool connected = connect (fd, reinterpret_cast<sockaddr*> (&address), length) == 0;
    close (fd);
    return connected;
}

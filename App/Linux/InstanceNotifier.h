// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/**
    Lets a second launch by the same user tell the running instance to come to the front.

    The running instance listens on a socket in the user's private folder (see InstanceLock); the
    refused one connects to it once and sends its launcher's startup id, if it has one, which lets
    the desktop hand the focus over. Connections from other users are ignored all the same.

    All calls, and the callback, run on the message thread.
*/
class InstanceNotifier
{
public:
    explicit InstanceNotifier (const juce::File& socketFile);
    ~InstanceNotifier();

    /** Starts listening, replacing a socket file left behind by an instance that has ended: only
        the holder of the instance lock may call it. onNotify runs on the message thread for each
        notice from the same user, with the startup id it carried (empty when none). Returns false
        when the socket cannot be made (then no notice arrives). */
    bool listen (std::function<void (const std::string&)> onNotify);

    /** Tells the running instance of this user, with this launch's startup id (may be empty);
        false when none is listening. */
    bool notifyRunningInstance (const std::string& startupId) const;

private:
    void handleConnections();

    juce::File m_socketFile;
    int m_socket = -1;
    std::function<void (const std::string&)> m_onNotify;

    JUCE_DECLARE_NON_COPYABLE (InstanceNotifier)
};

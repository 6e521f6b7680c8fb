// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    Lets a second launch by the same user tell the running instance to come to the front.

    JUCE on Linux refuses a second instance through its lock file but never tells the first one.
    The running instance listens on a per-user socket in the abstract namespace (no file is
    written); the refused one connects to it once. Connections from other users are ignored.

    All calls, and the callback, run on the message thread.
*/
class InstanceNotifier
{
public:
    explicit InstanceNotifier (const juce::String& applicationName);
    ~InstanceNotifier();

    /** Starts listening; onNotify runs on the message thread for each notice from the same user.
        Returns false when the socket cannot be made (then no notice arrives). */
    bool listen (std::function<void()> onNotify);

    /** Tells the running instance of this user; false when none is listening. */
    bool notifyRunningInstance() const;

private:
    void handleConnection();

    juce::String m_name;
    int m_socket = -1;
    std::function<void()> m_onNotify;

    JUCE_DECLARE_NON_COPYABLE (InstanceNotifier)
};

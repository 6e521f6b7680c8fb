// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    Keeps the program to one instance per user. The lock file and the running instance's socket
    lie in a folder that only the user can reach: $XDG_RUNTIME_DIR, or else a folder of the user's
    own under the temp folder, checked for owner and mode before it is used. So no other user can
    hold, take or reach them.

    All calls run on the message thread.
*/
class InstanceLock
{
public:
    enum Result
    {
        LOCK_ACQUIRED,   // this is the user's only instance
        LOCK_HELD,       // another instance of the same user runs
        LOCK_UNAVAILABLE // no safe folder or no lock: the reason is on stderr
    };

    explicit InstanceLock (const juce::String& applicationName);
    ~InstanceLock();

    Result initialize();

    /** Gives the lock up. */
    void finalize();

    /** Where the running instance listens; an empty path while no safe folder was found. */
    juce::File getSocketFile() const;

private:
    juce::String m_name;
    juce::File m_directory;
    int m_lock = -1;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};

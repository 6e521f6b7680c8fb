// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
    Holds off sleep, shutdown and the idle action while the firmware is being sent, through an
    inhibitor lock of logind (org.freedesktop.login1.Manager.Inhibit on the system bus). The lock
    lasts until the file descriptor that logind hands out is closed.

    Without a system bus or logind (a container) it says so on stderr, and the update goes on
    unprotected. All calls run on the message thread.
*/
class SleepInhibitor
{
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();

    /** Takes the lock; false when logind could not be asked (the reason is on stderr). */
    bool acquire();

    /** Gives the lock back; harmless when none is held. */
    void release();

    bool isHeld() const noexcept
    {
        return m_lock >= 0;
    }

private:
    int m_lock = -1;

    SleepInhibitor (const SleepInhibitor&) = delete;
    SleepInhibitor& operator= (const SleepInhibitor&) = delete;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TransferProtocol.h"
#include "includes.h"

#include <atomic>

class HidCtrl;

/**
    The transfer's way to the controller: its reports go out through HidCtrl::setData, and the
    replies that the message thread takes from the HID layer are handed over to the worker through
    the panel's lock, event and response buffer, which this works on.

    Threads: constructed and destroyed on the message thread while no worker runs. The Transport
    calls (send, waitForReply, setProgress, setPosition) come from the worker; handOver, endWait,
    getPosition and getProgress from the message thread. isReplyPending may be asked from either.
*/
class WorkerTransport : public TransferProtocol::Transport
{
public:
    /** response is the panel's copy of the controller's last report; lock guards it and all that
        this shares between the threads, and event wakes the worker. */
    WorkerTransport (HidCtrl& hidCtrl, juce::CriticalSection& lock, juce::WaitableEvent& event,
                     unsigned char (&response)[256], juce::AsyncUpdater& progressUpdater);

    bool send (const unsigned char* report) override;
    Wait waitForReply (int timeoutMs, int& code, int& value) override;

    /** Keeps the share for the message thread and wakes it with the updater. */
    void setProgress (double progress) override;
    void setPosition (const TransferProtocol::Outcome& position) override;

    /** Gives the worker a report that has arrived. After a removal, a report can only come from a
        controller that has come back as a new device: it answers nothing that was sent. One report
        answers each one sent: a reply that the worker has not taken yet is never replaced. */
    void handOver (const unsigned char* data, int length);

    /** Ends the worker's current or next wait at once, with the reason, which ends the transfer. A
        reply that arrived before a removal is still taken: a controller restarts as soon as its
        last record is in, and that reply completes the update. A stop ends the wait for good. */
    void endWait (Wait reason);

    /** Where the worker last said it was. */
    TransferProtocol::Outcome getPosition() const;

    /** The share of the records acknowledged, as the worker last set it. */
    double getProgress() const noexcept
    {
        return m_progress.load();
    }

    /** Whether a reply waits for the worker to take it. */
    bool isReplyPending() const;

private:
    HidCtrl& m_hidCtrl;
    juce::CriticalSection& m_lock;
    juce::WaitableEvent& m_event;
    unsigned char (&m_response)[256];
    juce::AsyncUpdater& m_progressUpdater;
    std::atomic<double> m_progress{ 0.0 };
    Wait m_stopReason = Wait::reply;      // why the worker's wait was ended; guarded by m_lock
    bool m_replyPending = false;          // m_response holds a reply the worker has not taken; m_lock
    TransferProtocol::Outcome m_position; // where the worker last said it was; guarded by m_lock

    JUCE_DECLARE_NON_COPYABLE (WorkerTransport)
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerTransport.h"

#include "HidCtrl.h"

#include <cerrno>
#include <cstring>

WorkerTransport::WorkerTransport (HidCtrl& hidCtrl, juce::CriticalSection& lock, juce::WaitableEvent& event,
                                  unsigned char (&response)[256], juce::AsyncUpdater& progressUpdater)
    : m_hidCtrl (hidCtrl)
    , m_lock (lock)
    , m_event (event)
    , m_response (response)
    , m_progressUpdater (progressUpdater)
{
}

bool WorkerTransport::send (const unsigned char* report)
{
    // Gone or quitting after a reply that came first: nothing more goes out, and the wait that
    // follows says why.
    {
        const juce::ScopedLock lock (m_lock);

        if (m_stopReason != Wait::reply)
            return true;
    }

    errno = 0;

    if (m_hidCtrl.setData (const_cast<unsigned char*> (report), TransferProtocol::reportLength))
        return true;

    // Refused without a system error: the HID layer holds no controller any more.
    if (errno == 0)
        errno = ENODEV;

    return false;
}

WorkerTransport::Wait WorkerTransport::waitForReply (int timeoutMs, int& code, int& value)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        // Reset before looking: a signal that comes after the look is then not lost.
        m_event.reset();

        {
            const juce::ScopedLock lock (m_lock);

            if (m_replyPending)
            {
                m_replyPending = false;
                code = m_response[0];
                value = m_response[2] | (m_response[3] << 8);
                return Wait::reply;
            }

            if (m_stopReason != Wait::reply)
                return m_stopReason;
        }

        int waitMs = -1;

        if (timeoutMs >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if ((int) (deadline - now) <= 0)
                return Wait::timedOut;

            waitMs = (int) (deadline - now);
        }

        if (! m_event.wait (waitMs))
            return Wait::timedOut;
    }
}

void WorkerTransport::setProgress (double progress)
{
    m_progress = progress;
    m_progressUpdater.triggerAsyncUpdate();
}

void WorkerTransport::setPosition (const TransferProtocol::Outcome& position)
{
    const juce::ScopedLock lock (m_lock);
    m_position = position;
}

void WorkerTransport::handOver (const unsigned char* data, int length)
{
    length = juce::jmin (length, (int) sizeof (m_response));

    if (data == nullptr || length <= 0)
        return;

    const juce::ScopedLock lock (m_lock);

    if (m_stopReason == Wait::reply && ! m_replyPending)
    {
        std::memcpy (m_response, data, (size_t) length);
        m_replyPending = true;
        m_event.signal();
    }
}

void WorkerTransport::endWait (Wait reason)
{
    {
        const juce::ScopedLock lock (m_lock);

        if (reason == Wait::stopped)
            m_replyPending = false;

        if (! m_replyPending)
            std::memset (m_response, 0, sizeof (m_response));

        if (m_stopReason != Wait::stopped)
            m_stopReason = reason;
    }

    m_event.signal();
}

TransferProtocol::Outcome WorkerTransport::getPosition() const
{
    const juce::ScopedLock lock (m_lock);
    return m_position;
}

bool WorkerTransport::isReplyPending() const
{
    const juce::ScopedLock lock (m_lock);
    return m_replyPending;
}

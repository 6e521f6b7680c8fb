// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateAttempt.h"

UpdateAttempt::UpdateAttempt (juce::CriticalSection& lock)
    : m_lock (lock)
{
}

UpdateAttempt::~UpdateAttempt()
{
    stopTimer();
}

void UpdateAttempt::initialize()
{
    m_history.initialize();
}

void UpdateAttempt::finalize()
{
    stopTimer();
    // Must come before the history is finalized, as it may write both lines still due; -1 stands
    // for a controller that has not come back.
    recordAfter (-1);
    m_history.finalize (2000);
}

void UpdateAttempt::start (const UpdateRecord& attempt, uint64_t location)
{
    m_record = attempt;
    m_startLocation = location;
}

bool UpdateAttempt::setOutcome (const TransferOutcome& outcome)
{
    const juce::ScopedLock lock (m_lock);

    // The first outcome stands, whether it came from here or from stopAt.
    if (m_outcomeReady)
        return false;

    m_outcome = outcome;
    m_outcomeReady = true;
    return true;
}

void UpdateAttempt::stopAt (const TransferOutcome& position)
{
    const juce::ScopedLock lock (m_lock);

    // Still inside a write that the controller does not take: what the worker ends with later
    // is not recorded.
    if (! m_outcomeReady)
    {
        m_outcome = position;
        m_outcome.result = TransferOutcome::stopped;
        m_outcomeReady = true;
    }
}

void UpdateAttempt::record (bool displayLost)
{
    auto entry = m_record;

    {
        // The lock covers just the check and the copy, so the worker is not held up while the
        // history is written.
        const juce::ScopedLock lock (m_lock);

        if (! m_outcomeReady || m_outcomeRecorded)
            return;

        // Set before recordAfter is called below, since that calls record again and must return at
        // once here.
        m_outcomeRecorded = true;
        entry.outcome = m_outcome;
    }

    entry.time = juce::Time::getCurrentTime();
    entry.displayLost = displayLost;
    // Keeps the outcome for recordAfter, which reads it from m_record without the lock.
    m_record = entry;
    m_history.record (entry);

    if (entry.outcome.result == TransferOutcome::complete && ! m_afterRecorded)
    {
        // The controller may have come back before this line was written; its version was kept and
        // goes out now instead of starting the wait.
        if (m_returnedVersion)
            recordAfter (*m_returnedVersion);
        else
            startTimer (m_afterUpdateWaitMs);
    }
}

void UpdateAttempt::controllerArrived (int version, uint64_t location)
{
    if (m_controllerLeft && location == m_startLocation && ! m_returnedVersion)
    {
        m_returnedVersion = version;
        recordAfter (version);
    }
}

bool UpdateAttempt::isComplete() const
{
    const juce::ScopedLock lock (m_lock);
    return m_outcomeReady && m_outcome.result == TransferOutcome::complete;
}

void UpdateAttempt::recordAfter (int version)
{
    // The attempt's own line comes first, even when its view has not been shown yet.
    record();

    // A failed or stopped attempt gets no second line. This also ends the outer call when record
    // has already written that line from a kept version.
    if (! m_outcomeRecorded || m_afterRecorded || m_record.outcome.result != TransferOutcome::complete)
        return;

    m_afterRecorded = true;
    stopTimer();
    m_history.recordAfter (m_record, version);
}

void UpdateAttempt::timerCallback()
{
    stopTimer();
    recordAfter (-1);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Linux/UpdateHistory.h"
#include "UpdateRecord.h"
#include "includes.h"

#include <optional>

/**
    The run's one update attempt as the history tells it: its line once the transfer has ended,
    and after a complete update a second line with the version the controller came back with, or
    none when it has not come back within the wait. It owns the history that the lines go to.

    Threads: setOutcome comes from the worker, isComplete from any thread; everything else runs on
    the message thread. The outcome is guarded by the lock given, the panel's, which the worker
    holds as it posts its final state.
*/
class UpdateAttempt : private juce::Timer
{
public:
    explicit UpdateAttempt (juce::CriticalSection& lock);
    ~UpdateAttempt() override;

    void initialize();

    /** Writes what is left to write without waiting for the controller's return, and gives the
        disk a short while to take it. */
    void finalize();

    /** How long the controller has, after a complete update, to come back with its new firmware
        before the history says it did not. */
    void setAfterUpdateWait (int milliseconds) noexcept
    {
        m_afterUpdateWaitMs = milliseconds;
    }

    /** Start was clicked: the attempt sends what its record says (model, versions and record
        counts; its time and outcome come later) to the controller plugged in at location. */
    void start (const UpdateRecord& attempt, uint64_t location);

    /** The worker's outcome, from the worker; false when the attempt has one already, which the
        program that gave up waiting for the worker gave it. */
    bool setOutcome (const TransferOutcome& outcome);

    /** The worker did not end in time: the attempt ends stopped where it last said it was, unless
        the worker has given its outcome meanwhile. */
    void stopAt (const TransferOutcome& position);

    /** Writes the attempt's line once it has an outcome; nothing when it has none yet or its line
        is written. After a complete update the wait for the controller's return starts. */
    void record (bool displayLost = false);

    /** The controller has left since Start. */
    void controllerLeft() noexcept
    {
        m_controllerLeft = true;
    }

    /** A controller has come: when it is the one that left, back where it was plugged in, its
        version is its return, which may come before the worker has even taken its last reply. */
    void controllerArrived (int version, uint64_t location);

    /** Whether the worker's outcome is a complete update. */
    bool isComplete() const;

private:
    void recordAfter (int version);
    void timerCallback() override;

    juce::CriticalSection& m_lock;
    UpdateHistory m_history;
    UpdateRecord m_record;                // what the attempt sends, then as its line says once recorded
    uint64_t m_startLocation = 0;         // where the controller was plugged in at Start
    TransferOutcome m_outcome;            // the worker's, once it has posted its final state; m_lock
    bool m_outcomeReady = false;          // m_outcome is set; guarded by m_lock
    bool m_outcomeRecorded = false;       // its line is in the history
    bool m_controllerLeft = false;        // the controller has left since Start
    bool m_afterRecorded = false;         // what it came back with is in the history
    std::optional<int> m_returnedVersion; // the version it came back with at its first return
    int m_afterUpdateWaitMs = 60000;

    JUCE_DECLARE_NON_COPYABLE (UpdateAttempt)
};

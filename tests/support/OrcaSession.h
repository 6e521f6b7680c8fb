// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

/**
    Orca, the screen reader, headless on the display that DISPLAY names, with a session bus and an
    accessibility bus of its own (support/orca-session.sh), for one test: a program started with
    getEnvironment() is read by it, and what Orca speaks is read back from its debug log as it goes.
    Called from the test's thread only.
*/
class OrcaSession
{
public:
    /** Orca and its speech start, and stop, slowly on a loaded machine. */
    static constexpr int timeoutMs = 90000;

    /** Orca speaks a change within this time, on a loaded machine too. */
    static constexpr int speechTimeoutMs = 30000;

    OrcaSession();
    ~OrcaSession();

    /** Starts it and waits until Orca has said that it is on. */
    ::testing::AssertionResult start();

    /** Stops Orca cleanly, then the buses; true when everything ended by itself. */
    ::testing::AssertionResult stop();

    /** For a program to be read: the session bus, and no accessibility bus named around it. */
    Process::Environment getEnvironment() const;

    /** Each text that Orca has spoken so far, in order. */
    std::vector<std::string> getSpeech() const;

    /** Waits until Orca speaks each text of the list in order, each within one utterance, after
        the first `from` utterances; on success, `from` is moved past the last of them. */
    ::testing::AssertionResult waitToSpeak (const std::vector<std::string>& texts, size_t& from,
                                            int waitMs = speechTimeoutMs) const;

    /** Waits until Orca has done with the event in which it last spoke, as a user who has heard it
        out would: a key pressed sooner changes what Orca is still reading. */
    ::testing::AssertionResult waitToFinish (int waitMs = speechTimeoutMs) const;

private:
    std::string m_folder;
    std::string m_busAddress;
    Process m_session;

    OrcaSession (const OrcaSession&) = delete;
    OrcaSession& operator= (const OrcaSession&) = delete;
};

/** The utterances of an Orca debug log's SPEECH OUTPUT entries, each as Orca spoke it. */
std::vector<std::string> parseOrcaSpeech (const std::string& log);

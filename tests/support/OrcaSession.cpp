// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrcaSession.h"

#include "Polling.h"
#include "ProgramCopy.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace
{
// Runs Orca's session as a child process and learns what Orca says by parsing its debug log afresh
// on each look. start() takes the bus address from the session's output and getEnvironment() hands
// it on, so the latter is of use only after start() has succeeded. waitToSpeak() and
// waitToFinish() poll the same growing log, the first through parseOrcaSpeech(), the second on the
// raw text. stop() reads the log as well when it reports a failure, so the session's folder is
// removed only after it.
const std::string addressLine = "DBUS_SESSION_BUS_ADDRESS=";

// A space in the folder's name, as a user's may have.
std::string makeFolder()
{
    // mkdtemp writes the name it chose over the X's, so the path must be a writable array. The
    // empty string returned on failure is what start() tests for.
    char path[] = "/tmp/qrx-orca XXXXXX";
    return mkdtemp (path) != nullptr ? std::string (path) : std::string();
}

// A line of Orca's debug log that begins an entry: "HH:MM:SS.ffffff - ".
bool beginsEntry (const std::string& line)
{
    // The size test comes first so that the fixed positions exist: the time fills indices 0 to 14,
    // the separator 15 to 17, and at least one more character must follow.
    return line.size() > 18 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line.compare (15, 3, " - ") == 0;
}
} // namespace

// Works in two passes: lines are first joined into entries, then the quoted text is cut out of the
// entries that hold the marker. SPEECH OUTPUT: 'Open' {...} gives Open.
std::vector<std::string> parseOrcaSpeech (const std::string& log)
{
    static const std::string marker = "SPEECH OUTPUT: ";
    std::vector<std::string> entries;
    std::istringstream lines (log);

    // An utterance is written as it is, line breaks and all: an entry runs to the next one's start.
    for (std::string line; std::getline (lines, line);)
    {
        // The first line starts an entry even without a time, as back() needs one to append to.
        if (beginsEntry (line) || entries.empty())
            entries.push_back (line);
        else
            entries.back() += "\n" + line;
    }

    std::vector<std::string> speech;

    for (const auto& entry : entries)
    {
        const auto at = entry.find (marker);
        // Without the marker this sum wraps round; the npos test below rejects the entry before
        // the value is used as an index.
        const auto open = at + marker.size();

        if (at == std::string::npos || open >= entry.size() || entry[open] != '\'')
            continue;

        // The voice follows the utterance's closing quote, right after it (Orca 43) or after a
        // space (Orca 48); without a voice, the quote ends the entry.
        auto close = entry.find ("'{", open + 1);

        if (close == std::string::npos)
            close = entry.find ("' {", open + 1);

        // The last quote rather than the next one, so that an apostrophe stays in the text: 'Don't
        // save' gives Don't save.
        if (close == std::string::npos)
            close = entry.rfind ('\'');

        // When the opening quote is the only one, rfind has returned open itself and the entry is
        // dropped.
        if (close > open)
            speech.push_back (entry.substr (open + 1, close - open - 1));
    }

    return speech;
}

OrcaSession::OrcaSession()
    : m_folder (makeFolder())
{
}

OrcaSession::~OrcaSession()
{
    // Has to come before the folder goes, as the session keeps its logs there. The result is
    // dropped, since a destructor cannot return it.
    if (m_session.isRunning())
        stop();

    std::error_code error;

    if (! m_folder.empty())
        std::filesystem::remove_all (m_folder, error);
}

::testing::AssertionResult OrcaSession::start()
{
    if (m_folder.empty())
        return ::testing::AssertionFailure() << "no folder for Orca's session";

    // Orca, Python and the buses take none of the tests' preloads.
    if (! m_session.start ({ QRX_ORCA_SESSION_PATH, m_folder + "/session" }, { { "LD_PRELOAD", std::nullopt } }))
        return ::testing::AssertionFailure() << "cannot start " << QRX_ORCA_SESSION_PATH;

    // The poll's result is not needed: it ends on the address, on an early exit or on the
    // time-out, and the output read afterwards tells the first from the other two.
    pollUntil (
        timeoutMs,
        [this] { return ! m_session.isRunning() || m_session.readOutput().find (addressLine) != std::string::npos; },
        50);

    const auto output = m_session.readOutput();
    const auto at = output.find (addressLine);

    if (at == std::string::npos)
        return ::testing::AssertionFailure() << "Orca's session did not start:\n" << output;

    const auto end = output.find ('\n', at);
    m_busAddress = output.substr (at + addressLine.size(), end - at - addressLine.size());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult OrcaSession::stop()
{
    m_session.signal (SIGTERM);
    const auto status = m_session.finish (timeoutMs);

    // Only exit code 0 passes. A session that had to be killed gives nullopt, and one that died of
    // the SIGTERM itself gives 128 + 15 = 143.
    if (status != std::optional<int> (0))
    {
        const auto log = readFile (m_folder + "/session/orca.log");
        const auto output = readFile (m_folder + "/session/orca.out");
        // For a text shorter than length, min makes the start 0, so the whole text is returned.
        const auto tail = [] (const std::string& text, size_t length)
        { return text.substr (text.size() - std::min (text.size(), length)); };
        const auto shutdown = log.find ("ORCA: Shutting down");

        auto failure = ::testing::AssertionFailure() << "Orca's session did not end cleanly:\n"
                                                     << m_session.readOutput();

        if (shutdown != std::string::npos)
            failure << "\nOrca's log from its shutdown:\n" << log.substr (shutdown, 6000);
        else
            failure << "\nOrca logged no shutdown; the end of its log:\n" << tail (log, 4000);

        return failure << "\nthe end of Orca's output:\n" << tail (output, 6000);
    }

    return ::testing::AssertionSuccess();
}

Process::Environment OrcaSession::getEnvironment() const
{
    return { { "DBUS_SESSION_BUS_ADDRESS", m_busAddress }, { "AT_SPI_BUS_ADDRESS", std::nullopt } };
}

std::vector<std::string> OrcaSession::getSpeech() const
{
    return parseOrcaSpeech (readFile (m_folder + "/session/orca.log"));
}

::testing::AssertionResult OrcaSession::waitToSpeak (const std::vector<std::string>& texts, size_t& from,
                                                     int waitMs) const
{
    // Kept outside the lambda so that, after a time-out, its last run still tells which text was
    // missing and what had been heard.
    std::vector<std::string> speech;
    size_t found = 0, last = from;

    // The utterances after `from`, one a line: a text may share an utterance with the one before it.
    const auto spoken = [&]
    {
        speech = getSpeech();
        std::string lines;
        std::vector<size_t> starts;

        for (size_t i = from; i < speech.size(); ++i)
        {
            starts.push_back (lines.size());
            lines += speech[i] + "\n";
        }

        size_t at = 0;

        // The position only moves forward, past each match, which keeps the texts in order and
        // stops two equal texts from matching the same words.
        for (found = 0; found < texts.size(); ++found)
        {
            at = lines.find (texts[found], at);

            if (at == std::string::npos)
                return false;

            at += texts[found].size();
        }

        // Turns the end of the last match back into an utterance's index. With from = 2 and the
        // utterances "File menu" and "Open" after it, starts is {0, 10}; "Open" ends at 14,
        // upper_bound for 13 gives 2, and last becomes 4, one past "Open".
        last = from + (size_t) (std::upper_bound (starts.begin(), starts.end(), at == 0 ? 0 : at - 1) - starts.begin());
        return true;
    };

    if (pollUntil (waitMs, spoken, 100))
    {
        from = last;
        return ::testing::AssertionSuccess();
    }

    auto failure = ::testing::AssertionFailure();
    failure << "Orca did not say \"" << texts[found] << "\"";

    if (found > 0)
        failure << " after \"" << texts[found - 1] << "\"";

    failure << "; it said:";

    for (size_t i = 0; i < speech.size(); ++i)
        failure << "\n  " << (i < from ? "(before) " : "") << "\"" << speech[i] << "\"";

    return failure;
}

::testing::AssertionResult OrcaSession::waitToFinish (int waitMs) const
{
    // Orca 43 and 48 close the handling of each event with this line in their debug logs.
    constexpr const char* eventEnd = "TOTAL PROCESSING TIME:";

    const auto finished = [this]
    {
        const auto log = readFile (m_folder + "/session/orca.log");
        const auto spoke = log.rfind ("SPEECH OUTPUT:");
        // Only an end line after the latest speech counts, as those before it close earlier
        // events. A log without speech leaves nothing to wait for.
        return spoke == std::string::npos || log.find (eventEnd, spoke) != std::string::npos;
    };

    if (pollUntil (waitMs, finished, 100))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "Orca did not finish the event in which it last spoke";
}

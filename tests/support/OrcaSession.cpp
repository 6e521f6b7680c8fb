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
const std::string addressLine = "DBUS_SESSION_BUS_ADDRESS=";

// A space in the folder's name, as a user's may have.
std::string makeFolder()
{
    char path[] = "/tmp/qrx-orca XXXXXX";
    return mkdtemp (path) != nullptr ? std::string (path) : std::string();
}

void appendUtf8 (std::string& text, unsigned long codePoint)
{
    if (codePoint < 0x80)
    {
        text += (char) codePoint;
    }
    else if (codePoint < 0x800)
    {
        text += (char) (0xc0 | (codePoint >> 6));
        text += (char) (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        text += (char) (0xe0 | (codePoint >> 12));
        text += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        text += (char) (0x80 | (codePoint & 0x3f));
    }
    else
    {
        text += (char) (0xf0 | (codePoint >> 18));
        text += (char) (0x80 | ((codePoint >> 12) & 0x3f));
        text += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        text += (char) (0x80 | (codePoint & 0x3f));
    }
}

// A Python string literal's body: Python's repr writes a character it deems unprintable (the
// ideographic space among them) as an escape.
std::string unquote (const std::string& body)
{
    std::string text;

    for (size_t i = 0; i < body.size(); ++i)
    {
        if (body[i] != '\\' || i + 1 == body.size())
        {
            text += body[i];
            continue;
        }

        const char kind = body[++i];
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;

        if (digits != 0 && i + digits < body.size())
        {
            appendUtf8 (text, std::stoul (body.substr (i + 1, digits), nullptr, 16));
            i += digits;
        }
        else
        {
            text += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind;
        }
    }

    return text;
}
} // namespace

std::vector<std::string> parseOrcaSpeech (const std::string& log)
{
    static const std::string marker = "SPEECH OUTPUT: ";
    std::vector<std::string> speech;
    std::istringstream lines (log);

    for (std::string line; std::getline (lines, line);)
    {
        const auto at = line.find (marker);
        const auto open = at + marker.size();

        if (at == std::string::npos || open >= line.size() || (line[open] != '\'' && line[open] != '"'))
            continue;

        // The literal ends at its first unescaped quote; what follows is the utterance's voice.
        size_t close = open + 1;

        while (close < line.size() && line[close] != line[open])
            close += line[close] == '\\' ? 2 : 1;

        if (close < line.size())
            speech.push_back (unquote (line.substr (open + 1, close - open - 1)));
    }

    return speech;
}

OrcaSession::OrcaSession()
    : m_folder (makeFolder())
{
}

OrcaSession::~OrcaSession()
{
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

    if (status != std::optional<int> (0))
    {
        const auto log = readFile (m_folder + "/session/orca.log");
        return ::testing::AssertionFailure() << "Orca's session did not end cleanly:\n"
                                             << m_session.readOutput() << "\nthe end of Orca's log:\n"
                                             << log.substr (log.size() - std::min (log.size(), (size_t) 4000));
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

        for (found = 0; found < texts.size(); ++found)
        {
            at = lines.find (texts[found], at);

            if (at == std::string::npos)
                return false;

            at += texts[found].size();
        }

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

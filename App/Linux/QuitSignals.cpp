// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace
{
// Carries quit signals from a handler to the message loop through a pipe. The handler writes a
// byte to signalPipe, the loop sees m_readEnd turn readable, and handlePipe drains it and calls
// onQuit. Both ends exist before the handlers go in, and finalize undoes the steps in reverse.
constexpr int quitSignals[] = { SIGTERM, SIGHUP, SIGINT };
struct sigaction earlierActions[std::size (quitSignals)];

// Read by the handler, which may run on any thread: set before the handlers are installed and
// cleared only after they are gone.
volatile sig_atomic_t signalPipe = -1;

void handleSignal (int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;

    // A full pipe already holds a quit request.
    [[maybe_unused]] const auto written = write (signalPipe, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::~QuitSignals()
{
    finalize();
}

bool QuitSignals::initialize (std::function<void()> onQuit)
{
    // A repeated call keeps the first onQuit and drops the new one.
    if (m_readEnd >= 0)
        return true;

    int ends[2];

    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the loop in
    // handlePipe ends once the pipe is empty.
    if (pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    m_readEnd = ends[0];
    m_onQuit = std::move (onQuit);
    signalPipe = ends[1];
    juce::LinuxEventLoop::registerFdCallback (m_readEnd, [this] (int) { handlePipe(); });

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);

    for (size_t i = 0; i < std::size (quitSignals); ++i)
        sigaction (quitSignals[i], &action, &earlierActions[i]);

    return true;
}

void QuitSignals::finalize()
{
    if (m_readEnd < 0)
        return;

    for (size_t i = 0; i < std::size (quitSignals); ++i)
        sigaction (quitSignals[i], &earlierActions[i], nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (m_readEnd);
    close (signalPipe);
    signalPipe = -1;
    close (m_readEnd);
    m_readEnd = -1;
    m_onQuit = nullptr;
}

void QuitSignals::handlePipe()
{
    char bytes[16];
    bool requested = false;

    // Several signals waiting together make one request: 20 bytes are read as 16 and 4, then
    // onQuit is called once.
    while (read (m_readEnd, bytes, sizeof (bytes)) > 0)
        requested = true;

    if (requested && m_onQuit != nullptr)
        m_onQuit();
}

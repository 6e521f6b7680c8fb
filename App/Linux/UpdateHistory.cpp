// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateHistory.h"

#include "Common/HistoryLine.h"
#include "HistoryFile.h"
#include "HistoryWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string systemError (int error)
{
    return std::strerror (error);
}

void printError (const std::string& message)
{
    std::fprintf (stderr, "QRXUpdateProgram: %s\n", message.c_str());
}
} // namespace

//==============================================================================
UpdateHistory::UpdateHistory() = default;

UpdateHistory::~UpdateHistory()
{
    // Not finalized: the writer finishes its lines on its own.
    stopListening();

    for (int* fd : { &m_writerInput, &m_writerMessages })
        if (*fd >= 0)
        {
            close (*fd);
            *fd = -1;
        }
}

void UpdateHistory::initialize()
{
    m_file = HistoryFile::getFile();
    m_initialized = true;
}

bool UpdateHistory::startWriter()
{
    if (m_writer >= 0 || m_writerFailed)
        return m_writer >= 0;

    int lines[2] = { -1, -1 }, messages[2] = { -1, -1 };
    const auto path = m_file == juce::File() ? std::string() : m_file.getFullPathName().toStdString();
    pid_t writer = -1;
    int result = ENOENT;

    // The lines go through a socket, whose send cannot raise SIGPIPE should the writer be gone.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines) == 0 && pipe2 (messages, O_CLOEXEC) == 0)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, lines[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, messages[1], STDOUT_FILENO);
        // It holds no terminal and no pipe of the program's: `qrx-updater 2>&1 | tee` ends with the program.
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

        // A session of its own: the terminal's Ctrl+C and hang-up are the program's, not its.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none;
        sigemptyset (&none);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

        const auto argv = HistoryWriter::commandLine (path);
        result = posix_spawn (&writer, "/proc/self/exe", &actions, &attributes, const_cast<char* const*> (argv.data()),
                              environ);
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }
    else
    {
        result = errno;
    }

    for (const int fd : { lines[0], messages[1] })
        if (fd >= 0)
            close (fd);

    if (result != 0)
    {
        for (const int fd : { lines[1], messages[0] })
            if (fd >= 0)
                close (fd);

        printError ("cannot start the update history's writer: " + systemError (result));
        m_writerFailed = true;
        return false;
    }

    m_writer = writer;
    m_writerInput = lines[1];
    m_writerMessages = messages[0];
    shutdown (m_writerInput, SHUT_RD);
    fcntl (m_writerMessages, F_SETFL, O_NONBLOCK);

    // Its failures are said as they come, not only at the end.
    juce::LinuxEventLoop::registerFdCallback (m_writerMessages,
                                              [this] (int)
                                              {
                                                  if (! takeWriterMessages())
                                                      stopListening();
                                              });
    m_listening = true;
    return true;
}

bool UpdateHistory::takeWriterMessages()
{
    char buffer[1024];

    for (;;)
    {
        const auto count = read (m_writerMessages, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0 && errno == EAGAIN)
            return true;

        if (count <= 0)
            return false;

        m_messagePart.append (buffer, (size_t) count);

        for (auto end = m_messagePart.find ('\n'); end != std::string::npos; end = m_messagePart.find ('\n'))
        {
            printError (m_messagePart.substr (0, end));
            m_messagePart.erase (0, end + 1);
        }
    }
}

void UpdateHistory::stopListening()
{
    if (m_listening)
        juce::LinuxEventLoop::unregisterFdCallback (m_writerMessages);

    m_listening = false;
}

bool UpdateHistory::finalize (int timeoutMs)
{
    if (m_writer < 0)
        return true;

    // Its input closes behind the last line: it ends once they are written.
    stopListening();
    close (m_writerInput);
    m_writerInput = -1;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    bool finished = false;

    for (;;)
    {
        if (! takeWriterMessages())
        {
            finished = true;
            break;
        }

        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());

        if (left <= 0)
            break;

        pollfd messages{ m_writerMessages, POLLIN, 0 };
        poll (&messages, 1, left);
    }

    close (m_writerMessages);
    m_writerMessages = -1;

    if (finished)
    {
        int status = 0;

        if (waitpid (m_writer, &status, 0) == m_writer && ! (WIFEXITED (status) && WEXITSTATUS (status) == 0))
            printError ("the update history's writer failed");
    }
    else
    {
        printError ("the update history is not written yet: its writer goes on alone until the disk answers");
    }

    m_writer = -1;
    return finished;
}

void UpdateHistory::write (const juce::String& line)
{
    // The file's line goes first: printing may fail, or end the program, where that would not.
    if (m_initialized && startWriter())
    {
        const auto bytes = line.toStdString() + "\n";
        const auto sent = send (m_writerInput, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent != (ssize_t) bytes.size() && ! m_writerFailed)
        {
            printError ("cannot hand the update history its line: " + systemError (sent < 0 ? errno : EAGAIN));
            m_writerFailed = true;
        }
    }
    else if (m_initialized)
    {
        // No writer could be started (a limit on the user's processes, or no memory): the program
        // writes the line itself, under the same lock, at the cost of a wait on a slow disk.
        if (const auto result = HistoryFile::append (m_file, line); result.failed())
            printError (result.getErrorMessage().toStdString());
    }

    std::fprintf (stderr, "%s\n", line.toRawUTF8());
}

void UpdateHistory::record (const UpdateRecord& entry)
{
    write (HistoryLine::formatLine (entry));
}

void UpdateHistory::recordAfter (const UpdateRecord& attempt, int afterVersion)
{
    write (HistoryLine::formatAfterLine (juce::Time::getCurrentTime(), attempt, afterVersion));
}

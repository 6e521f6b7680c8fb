// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateHistory.h"

#include "HistoryLine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
juce::String homeDirectory()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::String::fromUTF8 (home);

    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return juce::String::fromUTF8 (entry->pw_dir);

    return {};
}
} // namespace

// Returns an empty File when no base folder can be found; append() turns that into an error.
juce::File UpdateHistory::getFile()
{
    // An XDG base directory that is not absolute is to be ignored.
    juce::String state;

    if (const char* value = std::getenv ("XDG_STATE_HOME"); value != nullptr && value[0] == '/')
        state = juce::String::fromUTF8 (value);
    else if (const auto home = homeDirectory(); home.isNotEmpty())
        state = home + "/.local/state";
    else
        return {};

    return juce::File (state).getChildFile ("qrx-updater").getChildFile ("history.log");
}

//==============================================================================
// The file's side runs in the writer process too, before the program's own start: it uses plain
// bytes and system calls, nothing of JUCE's.
namespace
{
std::string systemError (int error)
{
    return std::strerror (error);
}

// The history's folder, opened once so that every later step names the same folder. It must be
// a real folder of this user's that nobody else may write in: anything else could swap the file.
int openFolder (const std::string& path, std::string& error)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open (path.c_str(), flags);

    if (fd < 0 && errno == ENOENT)
    {
        // The state folder above it is an ordinary one, made as any program makes it.
        const auto parent = path.substr (0, path.find_last_of ('/'));

        for (size_t slash = parent.find ('/', 1); ! parent.empty(); slash = parent.find ('/', slash + 1))
        {
            mkdir (parent.substr (0, slash).c_str(), 0700);

            if (slash == std::string::npos)
                break;
        }

        if (mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        {
            error = "cannot make " + path + ": " + systemError (errno);
            return -1;
        }

        fd = open (path.c_str(), flags);
    }

    if (fd < 0)
    {
        error = "cannot open the folder " + path + ": " + systemError (errno);
        return -1;
    }

    struct stat info;

    if (fstat (fd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        error = path + " is not this user's own folder, or others may write in it";
        close (fd);
        return -1;
    }

    return fd;
}

// Another writer holds the lock for a few milliseconds; one that holds it for long is stuck, on a
// disk that hangs. The writer process waits its turn for as long as that lasts, as nothing waits
// for it; a caller in the program gives up.
bool lockFolder (int folder, int& lock, std::string& error, bool waitForTurn)
{
    lock = openat (folder, "history.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);

    if (lock < 0)
    {
        error = "cannot open its lock: " + systemError (errno);
        return false;
    }

    int failure = EWOULDBLOCK;

    while (waitForTurn)
    {
        if (flock (lock, LOCK_EX) == 0)
            return true;

        failure = errno;

        if (failure != EINTR)
            break;
    }

    for (int attempt = 0; ! waitForTurn && attempt < 500; ++attempt)
    {
        if (flock (lock, LOCK_EX | LOCK_NB) == 0)
            return true;

        failure = errno;

        if (failure != EWOULDBLOCK && failure != EINTR)
            break;

        usleep (10 * 1000);
    }

    error = failure == EWOULDBLOCK ? std::string ("another process holds its lock") : systemError (failure);
    close (lock);
    lock = -1;
    return false;
}

// "." + name + "." + 16 hex digits: a file that a writer makes beside the history.
std::string temporaryPrefix (const std::string& name)
{
    return "." + name + ".";
}

// Under the lock no other writer is at work: a file of a writer's that is still there was left by
// one that was killed before it could rename it or take it away.
void removeLeftTemporaries (int folder, const std::string& name)
{
    const int fd = openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? fdopendir (fd) : nullptr;

    if (entries == nullptr)
    {
        if (fd >= 0)
            close (fd);

        return;
    }

    const auto prefix = temporaryPrefix (name);

    while (const auto* entry = readdir (entries))
        if (std::strncmp (entry->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat (folder, entry->d_name, 0);

    closedir (entries);
}

bool isBlank (const std::string& line)
{
    return line.find_first_not_of (" \t\r\v\f") == std::string::npos;
}

// The newest lines of the history, read without ever blocking: a FIFO or a device under its
// name is refused, and a huge file costs no more than the kept lines could need. The lines keep
// their bytes, whatever they are.
bool readLines (int folder, const std::string& name, std::vector<std::string>& lines, std::string& error)
{
    const int fd = openat (folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
    {
        if (errno == ENOENT)
            return true;

        error = errno == ELOOP ? std::string ("it is a symbolic link") : "it cannot be read: " + systemError (errno);
        return false;
    }

    struct stat info;

    if (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "it is not a regular file";
        close (fd);
        return false;
    }

    const auto start = std::max ((off_t) 0, info.st_size - (off_t) UpdateHistory::maxReadBytes);
    std::string data ((size_t) (info.st_size - start), '\0');
    size_t done = 0;

    while (done < data.size())
    {
        const auto count = pread (fd, &data[done], data.size() - done, start + (off_t) done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
        {
            error = "it cannot be read: " + systemError (errno);
            close (fd);
            return false;
        }

        if (count == 0)
            break;

        done += (size_t) count;
    }

    close (fd);
    data.resize (done);

    // Read from the middle of a line: that line is not whole.
    size_t begin = 0;

    if (start > 0)
        begin = data.find ('\n') == std::string::npos ? data.size() : data.find ('\n') + 1;

    while (begin < data.size())
    {
        auto end = data.find ('\n', begin);

        if (end == std::string::npos)
            end = data.size();

        auto line = data.substr (begin, end - begin);

        if (! isBlank (line))
            lines.push_back (std::move (line));

        begin = end + 1;
    }

    return true;
}

// write() may take only part of the data, so the rest is offered again. A count of 0 is a failure,
// or the loop might never end.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto count = write (fd, data, size);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        data += count;
        size -= (size_t) count;
    }

    return true;
}

std::string randomHex()
{
    uint64_t value = 0;

    if (getrandom (&value, sizeof (value), 0) != (ssize_t) sizeof (value))
        value = ((uint64_t) getpid() << 32) ^ (uint64_t) time (nullptr) ^ (uint64_t) clock();

    char text[17] = {};
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) value);
    return text;
}

// Written beside the history, made 0600 from the start, synced, and renamed into place: a full
// disk or a crash leaves the old history whole.
bool replaceFile (int folder, const std::string& name, const std::string& text, std::string& error)
{
    std::string temporary;
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = temporaryPrefix (name) + randomHex();
        fd = openat (folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        error = "cannot make a file beside it: " + systemError (errno);
        return false;
    }

    bool written = writeAll (fd, text.data(), text.size()) && fsync (fd) == 0;
    int failure = errno;

    if (close (fd) != 0 && written)
    {
        written = false;
        failure = errno;
    }

    if (written && renameat (folder, temporary.c_str(), folder, name.c_str()) == 0)
    {
        // The rename itself reaches the disk only with the folder.
        fsync (folder);
        return true;
    }

    if (written)
        failure = errno;

    unlinkat (folder, temporary.c_str(), 0);
    error = systemError (failure);
    return false;
}

// An empty error when the line is in the history.
std::string appendLine (const std::string& path, const std::string& line, bool waitForTurn)
{
    if (path.empty())
        return "cannot write the update history: no home folder was found";

    const auto failure = "cannot write the update history to " + path + ": ";
    const auto slash = path.find_last_of ('/');
    const auto name = path.substr (slash + 1);
    std::string error;
    const int folder = openFolder (slash == 0 ? std::string ("/") : path.substr (0, slash), error);

    if (folder < 0)
        return failure + error;

    int lock = -1;
    std::vector<std::string> lines;

    if (! lockFolder (folder, lock, error, waitForTurn))
    {
        error = failure + error;
    }
    else
    {
        removeLeftTemporaries (folder, name);

        if (! readLines (folder, name, lines, error))
        {
            error = failure + error + "; it is left as it is";
        }
        else
        {
            lines.push_back (line);
            const auto kept = (size_t) UpdateHistory::maxLines;
            std::string text;

            for (auto i = lines.size() > kept ? lines.size() - kept : 0; i < lines.size(); ++i)
                text += lines[i] + "\n";

            if (! replaceFile (folder, name, text, error))
                error = failure + error + "; it is left as it was";
        }
    }

    if (lock >= 0)
        close (lock);

    close (folder);
    return error;
}

//==============================================================================
// The writer is the program itself, started again with this option: a process of its own that
// may be left behind on a disk that hangs. It takes one line at a time from its standard input,
// until that closes, and says why a line could not be written on its standard output.
const char* const writerOption = "--qrx-update-history-writer";

int runWriter (const char* path)
{
    // It finishes its lines whatever ends the program: a Ctrl+C, a logout, a closed terminal.
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        signal (signalNumber, SIG_IGN);

    std::set<std::string> reported; // each reason is said once
    std::string pending;
    char buffer[4096];

    for (;;)
    {
        const auto count = read (STDIN_FILENO, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            break;

        pending.append (buffer, (size_t) count);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const auto error = appendLine (path, pending.substr (0, end), true);
            pending.erase (0, end + 1);

            if (! error.empty() && reported.insert (error).second)
            {
                const auto message = error + "\n";
                writeAll (STDOUT_FILENO, message.data(), message.size());
            }
        }
    }

    return 0;
}

// Before main and before JUCE: the writer needs neither, and must not start a second program.
__attribute__ ((constructor)) void runAsWriterWhenAsked (int argc, char** argv, char**)
{
    if (argc == 3 && std::strcmp (argv[1], writerOption) == 0)
    {
        // Started as /proc/self/exe, it would be "exe" to ps and top.
        prctl (PR_SET_NAME, "qrx-history", 0, 0, 0);
        _exit (runWriter (argv[2]));
    }
}

void printError (const std::string& message)
{
    std::fprintf (stderr, "QRXUpdateProgram: %s\n", message.c_str());
}
} // namespace

juce::Result UpdateHistory::append (const juce::File& file, const juce::String& line)
{
    const auto path = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
    const auto error = appendLine (path, line.toStdString(), false);
    return error.empty() ? juce::Result::ok() : juce::Result::fail (juce::String::fromUTF8 (error.c_str()));
}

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
    m_file = getFile();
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

        const char* const argv[] = { "qrx-update-history", writerOption, path.c_str(), nullptr };
        result =
            posix_spawn (&writer, "/proc/self/exe", &actions, &attributes, const_cast<char* const*> (argv), environ);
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
        if (const auto result = append (m_file, line); result.failed())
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryFile.h"

#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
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

juce::File HistoryFile::getFile()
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
// What follows runs in the writer process too, before JUCE starts: plain bytes and system calls.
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
    RegularFile file;

    switch (file.open (name, folder, false))
    {
        case RegularFile::opened:
            break;
        case RegularFile::failed:
            if (file.getError() == ENOENT)
                return true;

            error = file.getError() == ELOOP ? std::string ("it is a symbolic link")
                                             : "it cannot be read: " + systemError (file.getError());
            return false;
        case RegularFile::notRegular:
            error = "it is not a regular file";
            return false;
    }

    const auto start = std::max (0LL, file.getSize() - (long long) HistoryFile::maxReadBytes);
    std::string data ((size_t) (file.getSize() - start), '\0');
    const auto done = file.read (start, data.data(), data.size());

    if (done < 0)
    {
        error = "it cannot be read: " + systemError (file.getError());
        return false;
    }

    data.resize ((size_t) done);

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

} // namespace

std::string HistoryFile::appendLine (const std::string& path, const std::string& line, bool waitForTurn)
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
            const auto kept = (size_t) HistoryFile::maxLines;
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

juce::Result HistoryFile::append (const juce::File& file, const juce::String& line)
{
    const auto path = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
    const auto error = appendLine (path, line.toStdString(), false);
    return error.empty() ? juce::Result::ok() : juce::Result::fail (juce::String::fromUTF8 (error.c_str()));
}

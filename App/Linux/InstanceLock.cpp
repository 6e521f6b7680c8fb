// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An exclusive lock on a file in a private folder decides whether this process is the user's only
// instance. InstanceLock::initialize finds the folder, opens the lock file and tries the lock
// without waiting, and complain reports what fails. The folder is remembered even when another
// instance holds the lock, so that getSocketFile can then tell where to reach that instance.
void complain (const juce::String& what)
{
    std::fprintf (stderr, "QRXUpdateProgram: %s\n", what.toRawUTF8());
}

// Only a real folder (no symbolic link) that the user owns and nobody else can enter is safe:
// anything in it is then the user's own.
bool isPrivateFolder (const char* path)
{
    struct stat info;
    // lstat looks at a symbolic link itself, which then fails the folder test. Mode 0700 passes;
    // 0755 fails, since it gives group and others read and enter rights.
    return lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid()
           && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

juce::File findPrivateFolder (const juce::String& applicationName)
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        if (isPrivateFolder (runtime))
            return juce::File (juce::String::fromUTF8 (runtime));

        complain (juce::String ("XDG_RUNTIME_DIR (") + runtime
                  + ") is not a folder of this user's alone; the temp folder is used instead.");
    }

    const char* temp = std::getenv ("TMPDIR");
    const juce::String parent = temp != nullptr && temp[0] == '/' ? juce::String::fromUTF8 (temp) : "/tmp";
    // The user ID keeps users apart in a shared temp folder: for user 1000 and the name App this
    // is /tmp/App-1000.
    const auto folder = juce::File (parent).getChildFile (applicationName + "-" + juce::String ((int) getuid()));
    const auto path = folder.getFullPathName();

    // Someone else may have made it first, to catch what is put in it.
    if (mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        complain ("cannot make " + path + ": " + juce::String (std::strerror (errno)));
    else if (isPrivateFolder (path.toRawUTF8()))
        return folder;
    else
        complain (path + " is not a folder of this user's alone.");

    return {};
}
} // namespace

InstanceLock::InstanceLock (const juce::String& applicationName)
    : m_name (applicationName)
{
}

InstanceLock::~InstanceLock()
{
    finalize();
}

InstanceLock::Result InstanceLock::initialize()
{
    // A second attempt would open the file anew, and flock treats that as a rival even within one
    // process, so it would report LOCK_HELD against itself.
    if (m_lock >= 0)
        return LOCK_ACQUIRED;

    m_directory = findPrivateFolder (m_name);

    if (m_directory == juce::File())
    {
        complain ("cannot make sure that only one instance runs.");
        return LOCK_UNAVAILABLE;
    }

    const auto path = m_directory.getChildFile (m_name + ".lock").getFullPathName();
    // With O_CLOEXEC a program started from here does not inherit the descriptor, which would keep
    // the lock alive after this process has ended.
    const int fd = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
    {
        complain ("cannot open " + path + ": " + juce::String (std::strerror (errno)));
        return LOCK_UNAVAILABLE;
    }

    // The kernel drops the lock with the process, however it ends.
    if (flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // errno is read at once, before the calls below can change it.
        const bool held = errno == EWOULDBLOCK;

        if (! held)
            complain ("cannot lock " + path + ": " + juce::String (std::strerror (errno)));

        close (fd);
        return held ? LOCK_HELD : LOCK_UNAVAILABLE;
    }

    m_lock = fd;
    return LOCK_ACQUIRED;
}

void InstanceLock::finalize()
{
    if (m_lock >= 0)
    {
        // Closing gives up the lock, but the file stays: if it were deleted, two processes could
        // each lock a different file under the same name.
        close (m_lock);
        m_lock = -1;
    }
}

juce::File InstanceLock::getSocketFile() const
{
    if (m_directory == juce::File())
        return {};

    return m_directory.getChildFile (m_name + ".socket");
}

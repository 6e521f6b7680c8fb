// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens a path read-only, accepts it only if the opened descriptor is a regular file, and reads
// blocks at given offsets. The object owns one descriptor, closed here or by the next open. A read
// needs an open that returned opened.
RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        close (m_fd);
}

RegularFile::Opened RegularFile::open (const std::string& path, int folderFd, bool followLinks)
{
    if (m_fd >= 0)
        close (m_fd);

    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject
    // it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    m_fd = openat (folderFd >= 0 ? folderFd : AT_FDCWD, path.c_str(), flags);

    if (m_fd < 0)
    {
        m_error = errno;
        return failed;
    }

    struct stat info;

    if (fstat (m_fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return notRegular;

    m_size = (long long) info.st_size;
    return opened;
}

long long RegularFile::read (long long offset, void* buffer, size_t length)
{
    size_t done = 0;

    while (done < length)
    {
        const auto count =
            pread (m_fd, static_cast<char*> (buffer) + done, length - done, (off_t) offset + (off_t) done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
        {
            m_error = errno;
            return -1;
        }

        // End of file gives a short count: 50 bytes asked at offset 80 of a 100-byte file return
        // 20.
        if (count == 0)
            break;

        done += (size_t) count;
    }

    return (long long) done;
}

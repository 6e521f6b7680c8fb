// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

/**
    A regular file opened for reading without ever blocking on what its name holds: a FIFO or a
    device under the name is refused, not waited on. The update files and the history are read
    through it.

    Plain bytes and system calls, nothing of JUCE's: the history's writer reads through it before
    JUCE starts. One thread at a time; any thread.
*/
class RegularFile
{
public:
    enum Opened
    {
        opened,
        failed,    // getError() holds the errno: ENOENT for a file that is not there, ELOOP for a link not followed
        notRegular // a folder, a FIFO, a device or a socket
    };

    RegularFile() = default;
    ~RegularFile();

    /** Opens path, or a name within the open folder folderFd when that is not -1; a symbolic link
        is followed only when followLinks says so. Its size is the one it had then. */
    Opened open (const std::string& path, int folderFd = -1, bool followLinks = true);

    /** The errno of a failed open or read. */
    int getError() const noexcept
    {
        return m_error;
    }

    /** The file's size when it was opened. */
    long long getSize() const noexcept
    {
        return m_size;
    }

    /** Reads up to length bytes from offset; fewer only at the end of the file. -1 on a read
        error, with getError() set. */
    long long read (long long offset, void* buffer, size_t length);

private:
    int m_fd = -1;
    int m_error = 0;
    long long m_size = 0;

    RegularFile (const RegularFile&) = delete;
    RegularFile& operator= (const RegularFile&) = delete;
};

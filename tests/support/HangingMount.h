// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <string>

/**
    A folder on a disk that stops answering, for one test: qrx-hanging-fs (HangingFs.c) mounted
    over a backing folder of its own, where every fsync waits until release(). It is the user's
    own, mode 0700, and otherwise behaves as an ordinary folder. The destructor releases the disk,
    unmounts it and removes both folders, whatever the test did.
*/
class HangingMount
{
public:
    /** Mounts it, waiting up to 10 s; see isMounted. */
    HangingMount();
    ~HangingMount();

    bool isMounted() const noexcept
    {
        return m_mounted;
    }

    /** Why it could not be mounted (no FUSE here, no permission), in the file system's words. */
    const std::string& getError() const noexcept
    {
        return m_error;
    }

    /** The mounted folder. */
    const std::string& getFolder() const noexcept
    {
        return m_folder;
    }

    /** The same files, reached without the mount, so that reading them never waits. */
    const std::string& getBackingFolder() const noexcept
    {
        return m_backing;
    }

    /** Waits up to timeoutMs until an fsync waits, or has waited, on the disk. */
    bool waitUntilHeld (int timeoutMs) const;

    /** Lets the waiting fsync calls through, and every later one at once. */
    void release();

private:
    std::string m_root, m_backing, m_control, m_folder, m_error;
    Process m_fileSystem;
    bool m_mounted = false;

    HangingMount (const HangingMount&) = delete;
    HangingMount& operator= (const HangingMount&) = delete;
};

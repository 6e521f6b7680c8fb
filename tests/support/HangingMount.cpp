// SPDX-License-Identifier: GPL-3.0-or-later
#include "HangingMount.h"

#include "Polling.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isMountPoint (const std::string& folder)
{
    struct stat inside, above;
    return stat (folder.c_str(), &inside) == 0 && stat ((folder + "/..").c_str(), &above) == 0
           && inside.st_dev != above.st_dev;
}
} // namespace

HangingMount::HangingMount()
{
    char root[] = "/tmp/qrx-hanging-XXXXXX";

    if (mkdtemp (root) == nullptr)
    {
        m_error = "cannot make a folder in /tmp";
        return;
    }

    m_root = root;
    m_backing = m_root + "/backing";
    m_control = m_root + "/control";
    m_folder = m_root + "/mount";

    if (mkdir (m_backing.c_str(), 0700) != 0 || mkdir (m_control.c_str(), 0700) != 0
        || mkdir (m_folder.c_str(), 0700) != 0)
    {
        m_error = "cannot make the folders in " + m_root;
        return;
    }

    // The file system runs without the test's preloads, which would take its /dev/fuse for a
    // testbed's node.
    if (! m_fileSystem.start ({ QRX_HANGING_FS_PATH, m_backing, m_control, m_folder },
                              { { "LD_PRELOAD", std::nullopt }, { "UMOCKDEV_DIR", std::nullopt } }))
    {
        m_error = "cannot start " QRX_HANGING_FS_PATH;
        return;
    }

    m_mounted = pollUntil (
                    10000, [this] { return isMountPoint (m_folder) || ! m_fileSystem.isRunning(); }, 10)
                && isMountPoint (m_folder);

    if (! m_mounted)
        m_error = m_fileSystem.readOutput();
}

HangingMount::~HangingMount()
{
    if (m_root.empty())
        return;

    release();

    if (m_fileSystem.isRunning())
    {
        m_fileSystem.signal (SIGTERM);

        if (! m_fileSystem.waitForExit (10000))
        {
            m_fileSystem.signal (SIGKILL);
            m_fileSystem.waitForExit (5000);
        }
    }

    // A file system that was killed leaves its mount to auto_unmount; this is for when even that
    // was too slow, and fails harmlessly when the mount has gone. Lazily, as a program that still
    // has files open there keeps it busy.
    umount2 (m_folder.c_str(), MNT_DETACH);

    std::error_code error;
    std::filesystem::remove_all (m_root, error);
}

bool HangingMount::waitUntilHeld (int timeoutMs) const
{
    const auto held = m_control + "/held";
    return pollUntil (
        timeoutMs, [&held] { return access (held.c_str(), F_OK) == 0; }, 10);
}

void HangingMount::release()
{
    if (! m_control.empty())
        std::ofstream (m_control + "/release").flush();
}

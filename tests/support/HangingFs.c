// SPDX-License-Identifier: GPL-3.0-or-later
/* qrx-hanging-fs BACKING CONTROL MOUNTPOINT: a folder over BACKING that behaves like a disk that
   has stopped answering, for the tests. fsync and fsyncdir wait until the file CONTROL/release
   exists, and the first of them to wait makes CONTROL/held; everything else passes through at
   once. Owner and mode are BACKING's, which the kernel checks (default_permissions), and flock
   locks stay in the kernel, as the file system implements none. Runs in the foreground until it
   is unmounted or given SIGTERM, which it is also given when the process that started it ends:
   a wait then ends at once, so that a test that died leaves no program hung, and auto_unmount
   takes the mount away even if the file system is killed. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static char releasePath[4096];
static char heldPath[4096];

// Paths from FUSE start with '/'; the backing folder's *at calls take them relative to it.
static const char* relative (const char* path)
{
    return path[1] != '\0' ? path + 1 : ".";
}

static int result (int value)
{
    return value < 0 ? -errno : value;
}

static void hold (void)
{
    close (open (heldPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

    const struct timespec step = { 0, 10 * 1000 * 1000 };
    struct fuse_session* session = fuse_get_session (fuse_get_context()->fuse);

    // SIGTERM ends the wait too: libfuse ends only once every request in hand has its answer.
    while (access (releasePath, F_OK) != 0 && ! fuse_session_exited (session))
        nanosleep (&step, NULL);
}

static void* hangingInit (struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void) conn;
    cfg->use_ino = 1;
    // Open files are reached through their descriptors, so an unlinked one needs no hiding.
    cfg->hard_remove = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int hangingGetattr (const char* path, struct stat* info, struct fuse_file_info* fi)
{
    if (fi != NULL)
        return result (fstat ((int) fi->fh, info));

    return result (fstatat (backing, relative (path), info, AT_SYMLINK_NOFOLLOW));
}

static int hangingReadlink (const char* path, char* target, size_t size)
{
    const ssize_t length = readlinkat (backing, relative (path), target, size - 1);

    if (length < 0)
        return -errno;

    target[length] = '\0';
    return 0;
}

static int hangingMkdir (const char* path, mode_t mode)
{
    return result (mkdirat (backing, relative (path), mode));
}

static int hangingUnlink (const char* path)
{
    return result (unlinkat (backing, relative (path), 0));
}

static int hangingRmdir (const char* path)
{
    return result (unlinkat (backing, relative (path), AT_REMOVEDIR));
}

static int hangingSymlink (const char* target, const char* path)
{
    return result (symlinkat (target, backing, relative (path)));
}

static int hangingRename (const char* from, const char* to, unsigned int flags)
{
    return result (renameat2 (backing, relative (from), backing, relative (to), flags));
}

static int hangingLink (const char* from, const char* to)
{
    return result (linkat (backing, relative (from), backing, relative (to), 0));
}

static int hangingChmod (const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi != NULL)
        return result (fchmod ((int) fi->fh, mode));

    return result (fchmodat (backing, relative (path), mode, 0));
}

static int hangingChown (const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi != NULL)
        return result (fchown ((int) fi->fh, uid, gid));

    return result (fchownat (backing, relative (path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int hangingTruncate (const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi != NULL)
        return result (ftruncate ((int) fi->fh, size));

    const int fd = openat (backing, relative (path), O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    const int done = result (ftruncate (fd, size));
    close (fd);
    return done;
}

static int hangingUtimens (const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    if (fi != NULL)
        return result (futimens ((int) fi->fh, times));

    return result (utimensat (backing, relative (path), times, AT_SYMLINK_NOFOLLOW));
}

static int hangingCreate (const char* path, mode_t mode, struct fuse_file_info* fi)
{
    const int fd = openat (backing, relative (path), fi->flags | O_CLOEXEC, mode);

    if (fd < 0)
        return -errno;

    fi->fh = (uint64_t) fd;
    return 0;
}

static int hangingOpen (const char* path, struct fuse_file_info* fi)
{
    const int fd = openat (backing, relative (path), fi->flags | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    fi->fh = (uint64_t) fd;
    return 0;
}

static int hangingRead (const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void) path;
    return result ((int) pread ((int) fi->fh, buffer, size, offset));
}

static int hangingWrite (const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void) path;
    return result ((int) pwrite ((int) fi->fh, buffer, size, offset));
}

static int hangingStatfs (const char* path, struct statvfs* info)
{
    (void) path;
    return result (fstatvfs (backing, info));
}

static int hangingRelease (const char* path, struct fuse_file_info* fi)
{
    (void) path;
    close ((int) fi->fh);
    return 0;
}

static int hangingFsync (const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void) path;
    hold();
    return result (dataOnly ? fdatasync ((int) fi->fh) : fsync ((int) fi->fh));
}

static int hangingOpendir (const char* path, struct fuse_file_info* fi)
{
    const int fd = openat (backing, relative (path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    fi->fh = (uint64_t) fd;
    return 0;
}

// The whole folder in one go, at offset 0: the library keeps it for the reads that follow.
static int hangingReaddir (const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                           struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void) path;
    (void) offset;
    (void) flags;
    const int fd = openat ((int) fi->fh, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = fd >= 0 ? fdopendir (fd) : NULL;

    if (folder == NULL)
    {
        const int error = errno;

        if (fd >= 0)
            close (fd);

        return -error;
    }

    for (struct dirent* entry = readdir (folder); entry != NULL; entry = readdir (folder))
    {
        struct stat info = { 0 };
        info.st_ino = entry->d_ino;
        info.st_mode = (mode_t) DTTOIF (entry->d_type);

        if (fill (buffer, entry->d_name, &info, 0, 0) != 0)
            break;
    }

    closedir (folder);
    return 0;
}

static int hangingReleasedir (const char* path, struct fuse_file_info* fi)
{
    (void) path;
    close ((int) fi->fh);
    return 0;
}

static int hangingFsyncdir (const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void) path;
    hold();
    return result (dataOnly ? fdatasync ((int) fi->fh) : fsync ((int) fi->fh));
}

static const struct fuse_operations operations = {
    .init = hangingInit,
    .getattr = hangingGetattr,
    .readlink = hangingReadlink,
    .mkdir = hangingMkdir,
    .unlink = hangingUnlink,
    .rmdir = hangingRmdir,
    .symlink = hangingSymlink,
    .rename = hangingRename,
    .link = hangingLink,
    .chmod = hangingChmod,
    .chown = hangingChown,
    .truncate = hangingTruncate,
    .utimens = hangingUtimens,
    .create = hangingCreate,
    .open = hangingOpen,
    .read = hangingRead,
    .write = hangingWrite,
    .statfs = hangingStatfs,
    .release = hangingRelease,
    .fsync = hangingFsync,
    .opendir = hangingOpendir,
    .readdir = hangingReaddir,
    .releasedir = hangingReleasedir,
    .fsyncdir = hangingFsyncdir,
};

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf (stderr, "usage: qrx-hanging-fs BACKING CONTROL MOUNTPOINT\n");
        return 2;
    }

    const pid_t starter = getppid();

    if (prctl (PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter)
        return 1;

    backing = open (argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (backing < 0)
    {
        fprintf (stderr, "qrx-hanging-fs: cannot open %s: %s\n", argv[1], strerror (errno));
        return 1;
    }

    snprintf (releasePath, sizeof (releasePath), "%s/release", argv[2]);
    snprintf (heldPath, sizeof (heldPath), "%s/held", argv[2]);

    char* fuseArgs[] = { argv[0], "-f", "-o", "default_permissions,auto_unmount,fsname=qrx-hanging-fs", argv[3], NULL };
    return fuse_main (5, fuseArgs, &operations, NULL);
}

// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded in front of umockdev's library: open() refuses one node with EACCES, as the kernel
   does for a user whom no udev rule lets in. The test names the node, or none, at any time
   through qrxTestDenyOpen, which it finds with dlsym. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

// Guards the name below: the test may change it on one thread while another is inside open().
static pthread_mutex_t deniedLock = PTHREAD_MUTEX_INITIALIZER;
static char denied[256];

// Naming a node replaces the one named before, so at most one is refused at a time. NULL is stored
// as an empty string, which isDenied() takes as "refuse none".
void qrxTestDenyOpen (const char* node)
{
    pthread_mutex_lock (&deniedLock);
    // At most 255 bytes are copied. The last byte of the array is never written and stays zero
    // from static initialisation, so the name always ends.
    strncpy (denied, node != NULL ? node : "", sizeof (denied) - 1);
    pthread_mutex_unlock (&deniedLock);
}

// The path is compared as text: a link or a relative path to the same node is not refused.
static int isDenied (const char* path)
{
    pthread_mutex_lock (&deniedLock);
    // Without the check for an empty name, open ("") would fail with EACCES instead of the
    // kernel's ENOENT while no node is named.
    const int result = path != NULL && denied[0] != '\0' && strcmp (path, denied) == 0;
    pthread_mutex_unlock (&deniedLock);
    return result;
}

// RTLD_NEXT looks only in the libraries loaded after this one, so the call goes on down the chain;
// calling open() here would come straight back to the wrapper.
static int openNext (const char* name, const char* path, int flags, mode_t mode)
{
    int (*next) (const char*, int, ...) = (int (*) (const char*, int, ...)) dlsym (RTLD_NEXT, name);
    return next (path, flags, mode);
}

// The mode argument exists only when a file may be created, so it is read only then. O_TMPFILE
// shares a bit with O_DIRECTORY, hence the comparison with the whole mask: a test for any common
// bit would read an argument that opening a directory never passed. A refused path returns before
// the next open() hears of it.
#define QRX_OPEN_WRAPPER(name)                                                                                         \
    int name (const char* path, int flags, ...)                                                                        \
    {                                                                                                                  \
        mode_t mode = 0;                                                                                               \
                                                                                                                       \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)                                                \
        {                                                                                                              \
            va_list arguments;                                                                                         \
            va_start (arguments, flags);                                                                               \
            mode = va_arg (arguments, mode_t);                                                                         \
            va_end (arguments);                                                                                        \
        }                                                                                                              \
                                                                                                                       \
        if (isDenied (path))                                                                                           \
        {                                                                                                              \
            errno = EACCES;                                                                                            \
            return -1;                                                                                                 \
        }                                                                                                              \
                                                                                                                       \
        return openNext (#name, path, flags, mode);                                                                    \
    }

// Code built for 64-bit file offsets calls open64 instead of open, so both names need the wrapper.
QRX_OPEN_WRAPPER (open)
QRX_OPEN_WRAPPER (open64)

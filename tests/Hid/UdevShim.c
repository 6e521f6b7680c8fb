// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded into a test's child process in front of libudev, to stand for a system where udev is
   missing or only partly there. Each variable changes one thing:
   QRX_TEST_UDEV_FORBIDDEN   any use of udev ends the process;
   QRX_TEST_WITHOUT_UDEV     udev_new finds no udev;
   QRX_TEST_WITHOUT_MONITOR  no udev monitor can be created;
   QRX_TEST_UDEVD_RUNNING    udevd counts as running, as if /run/udev/control were there. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

struct udev;
struct udev_monitor;
struct udev_queue;

struct udev* udev_new (void)
{
    if (getenv ("QRX_TEST_UDEV_FORBIDDEN") != NULL)
        abort();

    if (getenv ("QRX_TEST_WITHOUT_UDEV") != NULL)
        return NULL;

    struct udev* (*next) (void) = (struct udev * (*) (void) ) dlsym (RTLD_NEXT, "udev_new");
    return next();
}

struct udev_monitor* udev_monitor_new_from_netlink (struct udev* udev, const char* name)
{
    if (getenv ("QRX_TEST_WITHOUT_MONITOR") != NULL)
    {
        errno = EPROTONOSUPPORT;
        return NULL;
    }

    struct udev_monitor* (*next) (struct udev*, const char*) =
        (struct udev_monitor * (*) (struct udev*, const char*) ) dlsym (RTLD_NEXT, "udev_monitor_new_from_netlink");
    return next (udev, name);
}

int udev_queue_get_udev_is_active (struct udev_queue* queue)
{
    if (getenv ("QRX_TEST_UDEVD_RUNNING") != NULL)
        return 1;

    int (*next) (struct udev_queue*) =
        (int (*) (struct udev_queue*)) dlsym (RTLD_NEXT, "udev_queue_get_udev_is_active");
    return next (queue);
}

// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded into a test's child process in place of libudev's udev_new: udev is not available
   there. With QRX_TEST_UDEV_FORBIDDEN set, any use of udev ends the process instead. */
#include <stdlib.h>

struct udev;

struct udev* udev_new (void)
{
    if (getenv ("QRX_TEST_UDEV_FORBIDDEN") != NULL)
        abort();

    return NULL;
}

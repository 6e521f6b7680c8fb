// SPDX-License-Identifier: GPL-3.0-or-later
#include "SleepInhibitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The call runs on the message thread: a logind that does not answer must not freeze the window
// for sd-bus's default of 25 seconds.
constexpr uint64_t callTimeoutUs = 5 * 1000 * 1000;
} // namespace

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::acquire()
{
    if (m_lock >= 0)
        return true;

    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* problem = nullptr;
    int result = sd_bus_open_system (&bus);

    if (result < 0)
        problem = std::strerror (-result);
    else
    {
        sd_bus_set_method_call_timeout (bus, callTimeoutUs);
        result = sd_bus_call_method (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                     "shutdown:sleep:idle", "QRX Updater", "The controller's firmware is being updated",
                                     "block");
        int fd = -1;

        if (result < 0)
            problem = error.message != nullptr ? error.message : std::strerror (-result);
        else if ((result = sd_bus_message_read (reply, "h", &fd)) < 0)
            problem = std::strerror (-result);
        // The descriptor belongs to the reply; the lock lives in a copy of our own.
        else if ((m_lock = fcntl (fd, F_DUPFD_CLOEXEC, 3)) < 0)
            problem = std::strerror (errno);
    }

    if (problem != nullptr)
        std::fprintf (stderr,
                      "QRXUpdateProgram: cannot hold off sleep and shutdown during the update (%s); "
                      "the update goes on.\n",
                      problem);

    sd_bus_error_free (&error);
    sd_bus_message_unref (reply);
    sd_bus_flush_close_unref (bus);
    return m_lock >= 0;
}

void SleepInhibitor::release()
{
    if (m_lock >= 0)
    {
        close (m_lock);
        m_lock = -1;
    }
}

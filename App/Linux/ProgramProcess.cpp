// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramProcess.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

// Thin wrappers over signal, environment and exit calls that act on the whole process.
void ignoreClosedPipes()
{
    std::signal (SIGPIPE, SIG_IGN);
}

std::string takeStartupId()
{
    const char* value = std::getenv ("DESKTOP_STARTUP_ID");
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    std::string id = value != nullptr ? value : "";
    unsetenv ("DESKTOP_STARTUP_ID");
    return id;
}

void endProcessNow (int status)
{
    _exit (status);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExecutableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <stdlib.h>

juce::File getExecutableFile()
{
    // Only the kernel's record names the executable itself: argv[0], which the loader also
    // reports, is whatever the launcher chose to put there.
    char resolved[PATH_MAX];

    if (realpath ("/proc/self/exe", resolved) == nullptr)
    {
        std::fprintf (stderr,
                      "QRXUpdateProgram: cannot find its own folder, where the update files lie "
                      "(/proc/self/exe: %s).\n",
                      std::strerror (errno));
        return {};
    }

    return juce::File (juce::String::fromUTF8 (resolved));
}

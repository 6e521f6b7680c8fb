// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExecutableFile.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

juce::File getExecutableFile()
{
    // The loader's record of the image holding this code. For the main executable glibc reports
    // the path it was started by (argv[0]), which is relative when it was found through PATH or
    // started from another directory; the kernel's own record of the executable covers that case.
    Dl_info info{};
    const char* path = "/proc/self/exe";

    if (dladdr (reinterpret_cast<void*> (&getExecutableFile), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] == '/')
        path = info.dli_fname;

    char resolved[PATH_MAX];

    if (realpath (path, resolved) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (resolved));
}

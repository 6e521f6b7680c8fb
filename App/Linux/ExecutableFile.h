// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The file of the running executable, with symbolic links resolved; an empty path, with a line
    on stderr, when the kernel's record of it cannot be read. */
juce::File getExecutableFile();

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The file of the running executable, with symbolic links resolved. */
juce::File getExecutableFile();

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** True when the X display named by the environment can be opened. JUCE cannot place a window
    without one, so the program checks this before it starts. */
bool canOpenDisplay();

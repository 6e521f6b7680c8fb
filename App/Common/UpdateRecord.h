// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TransferOutcome.h"
#include "includes.h"

/** One update attempt as the history keeps it: made on the message thread, read by any. */
struct UpdateRecord
{
    juce::Time time;
    ModelId model = MODEL_NONE;
    int deviceVersion = -1;
    int updateVersion = -1;
    int recordCount[2] = { 0, 0 };
    TransferOutcome outcome;
    bool displayLost = false; // the program quit as its X display went away
};

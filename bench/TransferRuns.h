// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/UpdateFiles.h"
#include "Linux/JuceEquivalents.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MainComponent;

// What the transfer benchmarks share: the minimal send-and-wait loop on a hidraw node, the
// program's transfer from its Start click, their clocks and their table.

/** One transfer: its wall time, the CPU it took, and whether it completed. */
struct TransferRun
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    bool ok = false;
};

/** CPU seconds of this whole process, ended threads included: the program's worker ends with the
    transfer, and its time then no longer shows in /proc/self/task. */
double processCpuSeconds();

/** The ids of this process's threads, but its first. */
std::vector<int> otherThreadIds();

/** CPU seconds of those of these threads that still run. */
double threadsCpuSeconds (const std::vector<int>& ids);

/** Runs a transfer and takes its wall time, and the CPU seconds that cpuSeconds counts meanwhile. */
TransferRun measureTransfer (const std::function<bool()>& transfer, const std::function<double()>& cpuSeconds);

/** Sends every record of the images of MAIN and USB (in 26-byte records) on a hidraw node and
    waits for each reply on the node itself, as little as a host can do. True when every reply
    carried the code it should. */
bool runMinimalLoop (const std::string& node, const std::vector<uint8_t> images[2]);

/** Clicks Start on a panel in its ready view and runs the program's own message loop until the
    transfer has ended. True when it completed. */
bool runProgramTransfer (MainComponent& panel, juce::Button& start);

/** The table of runs: a run's time, time per record, records per second and share of a core. */
void printRunHeader();
void printRunRow (const std::string& label, const TransferRun& run, int records);

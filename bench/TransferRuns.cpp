// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferRuns.h"

#include "Common/MainComponent.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace
{
// CPU seconds in a /proc stat file, of a thread or of the whole process.
double statCpuSeconds (const juce::File& stat)
{
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream rest (stat.loadFileAsString().fromLastOccurrenceOf (")", false, false).toStdString());
    std::string field;
    double ticks = 0.0;

    // The parenthesised name may itself hold spaces and parentheses, so counting starts after the
    // last one. A file that cannot be read gives an empty text, and the result is then 0.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod (field);

    // User and system ticks over the ticks per second: 250 ticks at 100 a second make 2.5.
    return ticks / (double) sysconf (_SC_CLK_TCK);
}

std::vector<uint8_t> report (uint8_t command, int component, int value, const uint8_t* record = nullptr)
{
    std::vector<uint8_t> bytes (33, 0); // the report number 0, then the 32-byte report
    bytes[1] = command;
    bytes[2] = (uint8_t) component;
    bytes[3] = (uint8_t) (value & 0xFF);
    bytes[4] = (uint8_t) (value >> 8);

    if (record != nullptr)
    {
        std::copy (record, record + 26, bytes.begin() + 5);
        const auto crc = UpdateFileSet::calcCRC (record, 26);
        bytes[31] = (uint8_t) (crc & 0xFF);
        bytes[32] = (uint8_t) (crc >> 8);
    }

    return bytes;
}
} // namespace

double processCpuSeconds()
{
    return statCpuSeconds (juce::File ("/proc/self/stat"));
}

std::vector<int> otherThreadIds()
{
    std::vector<int> ids;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName().getIntValue() != getpid())
            ids.push_back (task.getFileName().getIntValue());

    return ids;
}

double threadsCpuSeconds (const std::vector<int>& ids)
{
    const juce::File tasks ("/proc/self/task");
    double seconds = 0.0;

    for (const auto id : ids)
        if (const auto stat = tasks.getChildFile (juce::String (id)).getChildFile ("stat"); stat.exists())
            seconds += statCpuSeconds (stat);

    return seconds;
}

TransferRun measureTransfer (const std::function<bool()>& transfer, const std::function<double()>& cpuSeconds)
{
    TransferRun run;
    // The CPU readings lie outside the two clock readings, so the time spent reading /proc does
    // not count in run.seconds.
    const auto cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run.ok = transfer();
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = cpuSeconds() - cpuBefore;
    return run;
}

bool runMinimalLoop (const std::string& node, const std::vector<uint8_t> images[2])
{
    const int fd = open (node.c_str(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        return false;

    // One report and its reply, with no second report before the first is answered. On a failure
    // or after 5 seconds without a reply it returns false and leaves code and value as they were.
    auto exchange = [fd] (const std::vector<uint8_t>& bytes, int& code, int& value)
    {
        if (write (fd, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
            return false;

        pollfd waiting{ fd, POLLIN, 0 };

        if (poll (&waiting, 1, 5000) != 1)
            return false;

        uint8_t reply[64];

        if (read (fd, reply, sizeof (reply)) < 4)
            return false;

        code = reply[0];
        value = reply[2] | (reply[3] << 8);
        return true;
    };

    bool ok = true;

    for (int c = 0; c < 2 && ok; ++c)
    {
        const int count = (int) images[c].size() / 26;
        int code = 0, value = 0;
        // The reply to the opening report carries the block size. Requiring it to be above 0 keeps
        // the modulo below from dividing by zero.
        ok = exchange (report (0xF0, c + 1, count), code, value) && code == 0xF8 && value > 0;
        // Kept apart because every later exchange overwrites value.
        const int blockSize = value;

        for (int n = 0; n < count && ok; ++n)
        {
            // The index starts at 1 again in each block: with a block size of 4, records 0 to 5
            // get 1, 2, 3, 4, 1, 2.
            const int index = n % blockSize + 1;
            ok = exchange (report (0xF1, c + 1, index, images[c].data() + (size_t) n * 26), code, value)
                 && (code == 0xF9 || code == 0xFB || code == 0xFC);
        }
    }

    close (fd);
    return ok;
}

bool runProgramTransfer (MainComponent& panel, juce::Button& start)
{
    // The click is posted as a message and takes effect only once the loop below dispatches it, so
    // the panel must not already be in one of the two end states.
    start.triggerClick();

    // The program's own message loop, not the tests' runUntil, which sleeps when idle.
    while (panel.getSequence() != SEQ_COMPLETE && panel.getSequence() != SEQ_FAILED)
        JuceEquivalents::dispatchNextMessageOnSystemQueue (false);

    return panel.getSequence() == SEQ_COMPLETE;
}

void printRunHeader()
{
    std::printf ("| Run | Time | Per record | Records/s | CPU |\n|---|---|---|---|---|\n");
}

void printRunRow (const std::string& label, const TransferRun& run, int records)
{
    // For 2500 records in 5 s with 1 s of CPU: 2000 us per record, 500 records/s, 20% of a core.
    std::printf ("| %s | %.2f s | %.1f us | %.0f | %.1f%% of a core |\n", label.c_str(), run.seconds,
                 run.seconds / records * 1e6, records / run.seconds, 100.0 * run.cpuSeconds / run.seconds);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

// The firmware transfer through the whole program (worker, HidCtrl, HidUtil, the Linux layer, the
// hidraw node, the message thread, the event) against a virtual controller, beside a minimal loop
// that sends each report and waits for its reply on the same node. Prints a table.
//
//   qrx_bench_transfer [main records] [usb records] [reply delay in ms for the second run]
//
// Runs with umockdev's preload library and an X display:
//   LD_PRELOAD=libumockdev-preload.so.0 tools/with-display.sh build-bench/bench/qrx_bench_transfer
namespace juce
{
// The Linux message loop's one step, as MessageManager::runDispatchLoop takes it: it blocks in
// poll() until an event or a message has been handled.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// CPU seconds of one of this process's threads, from /proc.
double threadCpuSeconds (const juce::File& task)
{
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const auto stat = task.getChildFile ("stat").loadFileAsString();
    std::istringstream rest (stat.fromLastOccurrenceOf (")", false, false).toStdString());
    std::string field;
    double ticks = 0.0;

    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod (field);

    return ticks / (double) sysconf (_SC_CLK_TCK);
}

// The CPU of the thread that runs the minimal loop, the process's first.
double mainThreadCpuSeconds()
{
    return threadCpuSeconds (juce::File ("/proc/self/task").getChildFile (juce::String (getpid())));
}

// The program's CPU: its message thread (the process's first) and its worker, "MainComponent";
// not the virtual controller's threads, which live in this process too.
double programCpuSeconds()
{
    const juce::File tasks ("/proc/self/task");
    double seconds = threadCpuSeconds (tasks.getChildFile (juce::String (getpid())));

    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "MainComponent")
            seconds += threadCpuSeconds (task);

    return seconds;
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
        const auto crc = virtualControllerCrc (record, 26);
        bytes[31] = (uint8_t) (crc & 0xFF);
        bytes[32] = (uint8_t) (crc >> 8);
    }

    return bytes;
}

// Sends every report and reads its reply on the node itself, as little as a host can do.
bool minimalLoop (const std::string& node, const std::vector<uint8_t> images[2])
{
    const int fd = open (node.c_str(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        return false;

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
        ok = exchange (report (0xF0, c + 1, count), code, value) && code == 0xF8;
        const int blockSize = value;

        for (int n = 0; n < count && ok; ++n)
        {
            const int index = n % blockSize + 1;
            ok = exchange (report (0xF1, c + 1, index, images[c].data() + (size_t) n * 26), code, value)
                 && (code == 0xF9 || code == 0xFB || code == 0xFC);
        }
    }

    close (fd);
    return ok;
}

struct Run
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    bool ok = false;
};

Run programTransfer (PanelHarness& h, const ControllerSpec& spec, int reports)
{
    Run run;
    auto* controller = h.testbed.attach (spec);
    h.create();
    h.click (h.ok);

    const auto cpuBefore = programCpuSeconds();
    const auto start = Clock::now();
    h.click (h.ok);
    // The program's own message loop, not the tests' runUntil, which sleeps when idle.
    while (h.panel->getSequence() != SEQ_COMPLETE && h.panel->getSequence() != SEQ_FAILED)
        juce::dispatchNextMessageOnSystemQueue (false);

    run.ok = h.panel->getSequence() == SEQ_COMPLETE && controller->getReportCount() == reports;
    run.seconds = secondsSince (start);
    run.cpuSeconds = programCpuSeconds() - cpuBefore;

    h.destroy();
    h.testbed.unplug (*controller);
    runUntil ([&] { return ! controller->isPlugged(); });
    flushMessages();
    return run;
}

Run loopTransfer (PanelHarness& h, const ControllerSpec& spec, const std::vector<uint8_t> images[2])
{
    Run run;
    auto* controller = h.testbed.attach (spec);
    const auto cpuBefore = mainThreadCpuSeconds();
    const auto start = Clock::now();
    run.ok = minimalLoop (controller->getDevnode(), images);
    run.seconds = secondsSince (start);
    run.cpuSeconds = mainThreadCpuSeconds() - cpuBefore;
    h.testbed.unplug (*controller);
    return run;
}

} // namespace

int main (int argc, char** argv)
{
    const int mainRecords = argc > 1 ? std::atoi (argv[1]) : 20000;
    const int usbRecords = argc > 2 ? std::atoi (argv[2]) : 5000;
    const int delayMs = argc > 3 ? std::atoi (argv[3]) : 1;

    if (! VirtualTestbed::isPreloaded())
    {
        std::fprintf (stderr, "needs LD_PRELOAD=libumockdev-preload.so.0\n");
        return 2;
    }

    // The program reads its update files beside its executable.
    for (const auto& [name, bytes] : updateFiles (MODEL_A7, mainRecords * 26, usbRecords * 26))
        if (! MainComponent::getUpdateDirectory().getChildFile (name).replaceWithData (bytes.data(), bytes.size()))
            return 2;

    const std::vector<uint8_t> images[2] = { expectedImage (mainRecords * 26, 0), expectedImage (usbRecords * 26, 1) };
    const int records = mainRecords + usbRecords;
    const int reports = records + 2;

    PanelHarness h;
    auto spec = controllerSpec (MODEL_A7, 1, 0x0110);

    const auto loop = loopTransfer (h, spec, images);
    spec.ports = { 2 };
    const auto program = programTransfer (h, spec, reports);
    spec.ports = { 3 };
    spec.replyDelayMs = delayMs;
    const auto slow = programTransfer (h, spec, reports);
    spec.ports = { 4 };
    const auto slowLoop = loopTransfer (h, spec, images);

    if (! loop.ok || ! program.ok || ! slow.ok || ! slowLoop.ok)
    {
        std::fprintf (stderr, "a transfer failed (loop %d, program %d, %d ms program %d, %d ms loop %d)\n", loop.ok,
                      program.ok, delayMs, slow.ok, delayMs, slowLoop.ok);
        return 1;
    }

    const double overheadUs = (program.seconds - loop.seconds) / reports * 1e6;
    const double ideal = reports * delayMs / 1000.0;

    std::printf ("Transfer of %d MAIN and %d USB records (%d reports)\n\n", mainRecords, usbRecords, reports);
    const auto cpuShare = [] (const Run& run) { return 100.0 * run.cpuSeconds / run.seconds; };
    std::printf ("| Run | Time | Records/s | CPU |\n|---|---|---|---|\n");
    std::printf ("| Minimal send/wait loop, instant controller | %.2f s | %.0f | %.1f%% of a core |\n", loop.seconds,
                 records / loop.seconds, cpuShare (loop));
    std::printf ("| The program, instant controller | %.2f s | %.0f | %.1f%% of a core |\n", program.seconds,
                 records / program.seconds, cpuShare (program));
    std::printf ("| Minimal send/wait loop, %d ms controller | %.2f s | %.0f | %.1f%% of a core |\n", delayMs,
                 slowLoop.seconds, records / slowLoop.seconds, cpuShare (slowLoop));
    std::printf ("| The program, %d ms controller | %.2f s | %.0f | %.1f%% of a core |\n\n", delayMs, slow.seconds,
                 records / slow.seconds, cpuShare (slow));

    // Side by side: what the program costs over the loop, in time and in CPU.
    std::printf ("| Controller | Time, program / loop | CPU, program / loop |\n|---|---|---|\n");
    std::printf ("| instant | %.2f | %.2f |\n", program.seconds / loop.seconds, program.cpuSeconds / loop.cpuSeconds);
    std::printf ("| %d ms | %.2f | %.2f |\n\n", delayMs, slow.seconds / slowLoop.seconds,
                 slow.cpuSeconds / slowLoop.cpuSeconds);
    std::printf ("Overhead of the program over the loop: %.1f us a report\n", overheadUs);
    std::printf ("With the %d ms controller: %.2f s against N x %d ms = %.2f s (%+.1f%%); the loop %+.1f%%\n", delayMs,
                 slow.seconds, delayMs, ideal, 100.0 * (slow.seconds - ideal) / ideal,
                 100.0 * (slowLoop.seconds - ideal) / ideal);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/HistoryWriter.h"
#include "PanelHarness.h"
#include "TransferRuns.h"

#include <cstdio>

// The firmware transfer through the whole program (worker, HidCtrl, HidUtil, the Linux layer, the
// hidraw node, the message thread, the event) against a virtual controller, beside a minimal loop
// that sends each report and waits for its reply on the same node. Prints a table.
//
//   qrx_bench_transfer [main records] [usb records] [reply delay in ms for the second run]
//
// Runs with umockdev's preload library and an X display:
//   LD_PRELOAD=libumockdev-preload.so.0 tools/with-display.sh build-bench/bench/qrx_bench_transfer
namespace
{
using CpuClock = std::function<double()>;

TransferRun programTransfer (PanelHarness& h, VirtualController& controller, int reports, const CpuClock& cpuSeconds)
{
    h.create();
    h.click (h.ok);

    auto run = measureTransfer ([&] { return runProgramTransfer (*h.panel, *h.ok); }, cpuSeconds);
    run.ok = run.ok && controller.getReportCount() == reports;

    h.destroy();
    h.testbed.unplug (controller);
    runUntil ([&] { return ! controller.isPlugged(); });
    flushMessages();
    return run;
}

TransferRun loopTransfer (PanelHarness& h, VirtualController& controller, const std::vector<uint8_t> images[2],
                          const CpuClock& cpuSeconds)
{
    const auto run = measureTransfer ([&] { return runMinimalLoop (controller.getDevnode(), images); }, cpuSeconds);
    h.testbed.unplug (controller);
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    // The panel's history starts its writer as this binary.
    if (HistoryWriter::isCommandLine (argc, argv))
        HistoryWriter::runAndExit (argv);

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
        if (! UpdateFileSet::getDirectory().getChildFile (name).replaceWithData (bytes.data(), bytes.size()))
            return 2;

    const std::vector<uint8_t> images[2] = { expectedImage (mainRecords * 26, 0), expectedImage (usbRecords * 26, 1) };
    const int records = mainRecords + usbRecords;
    const int reports = records + 2;

    PanelHarness h;
    auto spec = controllerSpec (MODEL_A7, 1, 0x0110);
    auto* first = h.testbed.attach (spec);

    // The virtual controller's threads, umockdev's and the testbed's, run in this process too and
    // are all there from the first controller on: the CPU counted is the process's but theirs.
    const auto controllerThreads = otherThreadIds();
    const auto cpuSeconds = [&] { return processCpuSeconds() - threadsCpuSeconds (controllerThreads); };

    const auto loop = loopTransfer (h, *first, images, cpuSeconds);
    spec.ports = { 2 };
    const auto program = programTransfer (h, *h.testbed.attach (spec), reports, cpuSeconds);
    spec.ports = { 3 };
    spec.replyDelayMs = delayMs;
    const auto slow = programTransfer (h, *h.testbed.attach (spec), reports, cpuSeconds);
    spec.ports = { 4 };
    const auto slowLoop = loopTransfer (h, *h.testbed.attach (spec), images, cpuSeconds);

    if (! loop.ok || ! program.ok || ! slow.ok || ! slowLoop.ok)
    {
        std::fprintf (stderr, "a transfer failed (loop %d, program %d, %d ms program %d, %d ms loop %d)\n", loop.ok,
                      program.ok, delayMs, slow.ok, delayMs, slowLoop.ok);
        return 1;
    }

    const double overheadUs = (program.seconds - loop.seconds) / reports * 1e6;
    const double ideal = reports * delayMs / 1000.0;
    const auto delay = std::to_string (delayMs) + " ms controller";

    std::printf ("Transfer of %d MAIN and %d USB records (%d reports)\n\n", mainRecords, usbRecords, reports);
    printRunHeader();
    printRunRow ("Minimal send/wait loop, instant controller", loop, records);
    printRunRow ("The program, instant controller", program, records);
    printRunRow ("Minimal send/wait loop, " + delay, slowLoop, records);
    printRunRow ("The program, " + delay, slow, records);
    std::printf ("\n");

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

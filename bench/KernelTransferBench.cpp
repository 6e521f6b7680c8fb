// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidDeviceIds.h"
#include "Linux/HistoryWriter.h"
#include "PanelHarness.h"
#include "TransferRuns.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The firmware transfer through the whole program against a QRX-A7 that the kernel enumerated (a
// USB HID gadget answered by qrx-gadget-controller, or any controller with this build's IDs),
// beside the minimal loop that sends each report and waits for its reply on the same hidraw node.
// The loop runs first, then the program and the loop again, once a round. Prints a table, the
// load average before and after, and one line for scripts: "ratio time=X.XX cpu=Y.YY", the
// program's time and CPU per record over the loop's.
//
//   qrx_bench_kernel_transfer [main records] [usb records] [rounds]
//
// Runs where the program itself would, on an X display, with access to the node (as root, or
// with the build's udev rule). It writes its update files beside its executable. Exits 1 when a
// transfer did not complete, 2 on bad usage, without a controller or without its update files.
namespace
{
const char* const usage = "usage: qrx_bench_kernel_transfer [main records] [usb records] [rounds]\n"
                          "  records 1 to 65535 (default 2000 and 500), rounds 1 to 1000 (default 1)\n";

std::optional<int> parseCount (const char* text, int maximum)
{
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);

    if (end == text || *end != '\0' || value < 1 || value > maximum)
        return std::nullopt;

    return (int) value;
}

struct ControllerNode
{
    std::string devnode;
    std::string location; // the USB device's name, e.g. "1-1"
    int bus = 0;
    std::vector<int> ports;
};

std::vector<int> parsePorts (const char* devpath)
{
    std::vector<int> ports;

    for (const auto& port : juce::StringArray::fromTokens (devpath, ".", ""))
        ports.push_back (port.getIntValue());

    return ports;
}

// The QRX-A7's hidraw node, as udev knows it: the one whose USB device carries this build's IDs,
// the lowest by bus and port path when there are several.
std::optional<ControllerNode> findControllerNode()
{
    auto* udev = udev_new();

    if (udev == nullptr)
        return std::nullopt;

    auto* enumerate = udev_enumerate_new (udev);
    udev_enumerate_add_match_subsystem (enumerate, "hidraw");
    udev_enumerate_scan_devices (enumerate);
    std::vector<ControllerNode> nodes;
    udev_list_entry* entry = nullptr;

    udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumerate))
    {
        auto* hidraw = udev_device_new_from_syspath (udev, udev_list_entry_get_name (entry));

        if (hidraw == nullptr)
            continue;

        // Owned by hidraw.
        auto* usb = udev_device_get_parent_with_subsystem_devtype (hidraw, "usb", "usb_device");
        const char* devnode = udev_device_get_devnode (hidraw);

        if (usb != nullptr && devnode != nullptr)
        {
            const auto attribute = [usb] (const char* name)
            {
                const char* value = udev_device_get_sysattr_value (usb, name);
                return value != nullptr ? value : "";
            };

            if (std::strtol (attribute ("idVendor"), nullptr, 16) == QRX_USB_VENDOR_ID
                && std::strtol (attribute ("idProduct"), nullptr, 16) == QRX_USB_PRODUCT_ID_A7)
                nodes.push_back ({ devnode, udev_device_get_sysname (usb), std::atoi (attribute ("busnum")),
                                   parsePorts (attribute ("devpath")) });
        }

        udev_device_unref (hidraw);
    }

    udev_enumerate_unref (enumerate);
    udev_unref (udev);

    if (nodes.empty())
        return std::nullopt;

    return *std::min_element (nodes.begin(), nodes.end(),
                              [] (const auto& a, const auto& b)
                              { return std::tie (a.bus, a.ports) < std::tie (b.bus, b.ports); });
}

juce::String loadAverage()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), false);
    return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : "unknown";
}

juce::Button* findButton (MainComponent& panel, const juce::String& name)
{
    for (auto* child : panel.getChildren())
        if (child->getName() == name)
            return dynamic_cast<juce::Button*> (child);

    return nullptr;
}

// One run of the program as a user starts it: the panel with its own time-outs, OK on the
// language view, and Start once the controller shows as ready.
TransferRun programRun()
{
    MainComponent panel;
    auto* ok = findButton (panel, "OK");

    if (ok == nullptr)
        return {};

    ok->triggerClick();

    if (! runUntil ([&] { return panel.getSequence() == SEQ_READY; }, 10000))
    {
        std::fprintf (stderr, "the program did not see the controller (state %d)\n", (int) panel.getSequence());
        return {};
    }

    return measureTransfer ([&] { return runProgramTransfer (panel, *ok); }, processCpuSeconds);
}

TransferRun total (const std::vector<TransferRun>& runs)
{
    TransferRun sum;

    for (const auto& run : runs)
    {
        sum.seconds += run.seconds;
        sum.cpuSeconds += run.cpuSeconds;
    }

    return sum;
}
} // namespace

int main (int argc, char** argv)
{
    // The panel's history starts its writer as this binary.
    if (HistoryWriter::isCommandLine (argc, argv))
        HistoryWriter::runAndExit (argv);

    const auto mainRecords = argc > 1 ? parseCount (argv[1], 65535) : 2000;
    const auto usbRecords = argc > 2 ? parseCount (argv[2], 65535) : 500;
    const auto rounds = argc > 3 ? parseCount (argv[3], 1000) : 1;

    if (argc > 4 || ! mainRecords || ! usbRecords || ! rounds)
    {
        std::fprintf (stderr, "%s", usage);
        return 2;
    }

    std::printf ("Load average at the start: %s\n", loadAverage().toRawUTF8());
    const auto node = findControllerNode();

    if (! node)
    {
        std::fprintf (stderr, "no QRX-A7 (%04x:%04x) with a hidraw node\n", QRX_USB_VENDOR_ID, QRX_USB_PRODUCT_ID_A7);
        return 2;
    }

    // The program reads its update files beside its executable.
    const auto directory = UpdateFileSet::getDirectory();

    for (const auto& [name, bytes] : updateFiles (MODEL_A7, *mainRecords * 26, *usbRecords * 26))
        if (! directory.getChildFile (name).replaceWithData (bytes.data(), bytes.size()))
        {
            std::fprintf (stderr, "cannot write %s in %s\n", name.c_str(), directory.getFullPathName().toRawUTF8());
            return 2;
        }

    if (UpdateFileSet::choose (UpdateFileSet::getDirectory()).model != MODEL_A7)
    {
        std::fprintf (stderr, "the program does not take the update files in %s\n",
                      directory.getFullPathName().toRawUTF8());
        return 2;
    }

    const std::vector<uint8_t> images[2] = { expectedImage (*mainRecords * 26, 0),
                                             expectedImage (*usbRecords * 26, 1) };
    const int records = *mainRecords + *usbRecords;
    const juce::ScopedJuceInitialiser_GUI gui;

    // Loops on both sides of every program run, so that a machine that speeds up or slows down
    // meanwhile weighs on both alike.
    std::vector<TransferRun> loops, programs;
    const auto loopRun = [&]
    { return measureTransfer ([&] { return runMinimalLoop (node->devnode, images); }, processCpuSeconds); };
    const auto completed = [&] { return loops.back().ok && (programs.empty() || programs.back().ok); };
    loops.push_back (loopRun());

    for (int round = 0; round < *rounds && completed(); ++round)
    {
        programs.push_back (programRun());

        if (programs.back().ok)
            loops.push_back (loopRun());
    }

    if (! completed())
    {
        const bool loopFailed = ! loops.back().ok;
        std::fprintf (stderr, "%s %d did not complete\n", loopFailed ? "Minimal send/wait loop" : "The program",
                      (int) (loopFailed ? loops.size() : programs.size()));
        return 1;
    }

    const auto loop = total (loops);
    const auto program = total (programs);
    const double timeRatio = (program.seconds / (double) programs.size()) / (loop.seconds / (double) loops.size());
    const double cpuRatio = (program.cpuSeconds / (double) programs.size()) / (loop.cpuSeconds / (double) loops.size());

    std::printf ("Transfer of %d MAIN and %d USB records (%d reports) on %s (USB %s), %d round%s\n\n", *mainRecords,
                 *usbRecords, records + 2, node->devnode.c_str(), node->location.c_str(), *rounds,
                 *rounds == 1 ? "" : "s");
    printRunHeader();

    for (size_t i = 0; i < loops.size(); ++i)
    {
        printRunRow ("Minimal send/wait loop " + std::to_string (i + 1), loops[i], records);

        if (i < programs.size())
            printRunRow ("The program " + std::to_string (i + 1), programs[i], records);
    }

    printRunRow ("Minimal send/wait loop, all runs", loop, records * (int) loops.size());
    printRunRow ("The program, all runs", program, records * (int) programs.size());
    std::printf ("\n| Time, program / loop | CPU, program / loop |\n|---|---|\n| %.2f | %.2f |\n\n", timeRatio,
                 cpuRatio);
    std::printf ("Load average at the end: %s\n", loadAverage().toRawUTF8());
    std::printf ("ratio time=%.2f cpu=%.2f\n", timeRatio, cpuRatio);
    return 0;
}

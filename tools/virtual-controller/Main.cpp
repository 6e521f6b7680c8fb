// SPDX-License-Identifier: GPL-3.0-or-later
// qrx-virtual-controller: runs a program on a umockdev testbed with virtual QRX controllers, and
// reports what each controller received when the program has ended.

#include "VirtualController.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// Runs a program against emulated controllers and passes on its exit status. main first restarts
// itself under the umockdev preload, then turns each --controller argument into a Plan, attaches
// the controllers that are due at once and spawns the program. A polling loop forwards signals,
// attaches late controllers and waits for the program to end; after it the summaries are printed
// and the images saved. The testbed has to outlive the program, so it stays in main's scope until
// the end.
extern char** environ;

namespace
{
const char* const usage =
    "usage: qrx-virtual-controller [--controller SPEC]... [--save DIR] -- PROGRAM [ARGUMENT]...\n"
    "\n"
    "Runs PROGRAM with LD_PRELOAD=libumockdev-preload.so.0 on a testbed that holds the given\n"
    "controllers, keeps the testbed until PROGRAM ends, prints one line per controller about what\n"
    "it received, and exits with PROGRAM's exit status.\n"
    "\n"
    "SPEC is a comma-separated list of settings:\n"
    "  model=A7|R5|NOVA     the model, with this build's USB IDs (default A7)\n"
    "  vendor=0xVVVV        another USB vendor ID\n"
    "  product=0xPPPP       another USB product ID\n"
    "  version=0xVVVV|none  the USB bcdDevice (default 0x0100); none leaves it out\n"
    "  location=B-P[.P]...  the USB bus and port path (default 1-N for the Nth controller)\n"
    "  block=N              the block size it asks for (default 16)\n"
    "  delay=MS             every reply comes MS milliseconds late\n"
    "  plug=MS              plugged in MS milliseconds after PROGRAM started, once it watches\n"
    "  wrong-code=N:CODE    answers its Nth output report with the reply code CODE\n"
    "  wrong-index=N:INDEX  refuses the record in its Nth report and confirms INDEX instead\n"
    "  silence=N            answers nothing from its Nth report on\n"
    "  unplug=N             is unplugged on its Nth report\n"
    "  vanish=N             is unplugged on its Nth report, with no udev event\n"
    "  replug=N             is unplugged on its Nth report and plugged in again\n"
    "  stall=N:MS           does not take its Nth report: that write returns MS milliseconds\n"
    "                       later and fails\n"
    "\n"
    "--save DIR writes what each controller received of each component to\n"
    "DIR/controller<N>-component<C>.bin.\n";

// One parsed --controller argument. A plugAfterMs of 0 means attached before the program starts.
struct Plan
{
    ControllerSpec spec;
    int plugAfterMs = 0;
    std::vector<std::pair<int, Fault>> faults;
};

// Splits "1-2.3" into bus 1 and ports 2 and 3. spec is written only after every part has passed,
// so a rejected text leaves it unchanged. An empty port, as in "1-2..3", fails in
// parseControllerNumber.
bool parseLocation (const std::string& text, ControllerSpec& spec)
{
    const auto dash = text.find ('-');

    if (dash == std::string::npos)
        return false;

    const auto bus = parseControllerNumber (text.substr (0, dash));

    if (! bus || *bus < 1 || *bus > 255)
        return false;

    std::vector<int> ports;
    std::istringstream path (text.substr (dash + 1));
    std::string port;

    while (std::getline (path, port, '.'))
    {
        const auto value = parseControllerNumber (port);

        if (! value || *value < 1 || *value > 15)
            return false;

        ports.push_back ((int) *value);
    }

    if (ports.empty() || ports.size() > 6)
        return false;

    spec.bus = (int) *bus;
    spec.ports = ports;
    return true;
}

// Applies the settings from left to right, so a later one wins: "model=R5,product=0x10" ends with
// product 0x10, the reverse order with the R5's ID. index becomes the default port, which gives
// the Nth controller location 1-N. One bad setting rejects the whole text.
std::optional<Plan> parseSpec (const std::string& text, int index)
{
    Plan plan;
    plan.spec.ports = { index };
    std::istringstream settings (text);
    std::string setting;

    while (std::getline (settings, setting, ','))
    {
        const auto equals = setting.find ('=');

        if (equals == std::string::npos)
            return std::nullopt;

        const auto key = setting.substr (0, equals);
        const auto value = setting.substr (equals + 1);
        const auto single = parseControllerNumber (value);
        bool ok = true;

        if (key == "model")
        {
            // An unknown name gives model 0, for which forModel returns product ID 0; ok then
            // rejects the plan.
            const int model = value == "A7" ? 1 : value == "R5" ? 2 : value == "NOVA" ? 3 : 0;
            plan.spec.productId = ControllerSpec::forModel (model).productId;
            ok = model != 0;
        }
        else if (int* target = key == "vendor"    ? &plan.spec.vendorId
                               : key == "product" ? &plan.spec.productId
                               : key == "block"   ? &plan.spec.blockSize
                               : key == "delay"   ? &plan.spec.replyDelayMs
                               : key == "plug"    ? &plan.plugAfterMs
                                                  : nullptr)
        {
            // Checked as a long before the cast, so an oversized number cannot wrap into range.
            // The assignment happens even for a bad value, but the plan is then dropped below.
            ok = single.has_value() && *single >= 0 && *single <= 0xFFFFFF;
            *target = (int) single.value_or (0);
        }
        else if (key == "version")
        {
            ok = value == "none" || (single && *single >= 0 && *single <= 0xFFFF);
            // -1 stands for a device without bcdDevice; plugLocked leaves the attribute out for
            // negative values.
            plan.spec.bcdVersion = value == "none" ? -1 : (int) single.value_or (0);
        }
        else if (key == "location")
            ok = parseLocation (value, plan.spec);
        else if (const auto fault = parseFault (setting))
            plan.faults.push_back (*fault);
        else
            ok = false;

        if (! ok)
            return std::nullopt;
    }

    return plan;
}

// A sanitizer's runtime must come first, umockdev's library after what this process had; each once.
std::string mockPreload()
{
    std::vector<std::string> libraries;
    const char* inherited = std::getenv ("LD_PRELOAD");
    std::istringstream list (std::string (QRX_SANITIZER_RUNTIME) + ":" + (inherited != nullptr ? inherited : "")
                             + ":libumockdev-preload.so.0");
    std::string library;

    // Empty entries come from an unset LD_PRELOAD or doubled colons. The first occurrence keeps
    // its place: an inherited "a.so:b.so:a.so" contributes a.so and b.so once each, in that order.
    while (std::getline (list, library, ':'))
        if (! library.empty() && std::find (libraries.begin(), libraries.end(), library) == libraries.end())
            libraries.push_back (library);

    std::string preload;

    for (const auto& entry : libraries)
        preload += (preload.empty() ? "" : ":") + entry;

    return preload;
}

// Set by the signal handler and read by main's loop, hence volatile sig_atomic_t. 0 means nothing
// to forward; a signal arriving before the loop's next pass replaces the one stored.
volatile sig_atomic_t forwardedSignal = 0;

void rememberSignal (int signalNumber)
{
    forwardedSignal = signalNumber;
}

// The directory must already exist, as ofstream does not create it. A failed open also ends in
// false, because the stream's fail state persists through the write. An empty image gives an empty
// file, and an existing file is replaced.
bool saveComponent (const std::string& directory, int controller, int component, const std::vector<uint8_t>& image)
{
    std::ofstream file (directory + "/controller" + std::to_string (controller) + "-component"
                            + std::to_string (component) + ".bin",
                        std::ios::binary);
    file.write (reinterpret_cast<const char*> (image.data()), (std::streamsize) image.size());
    return file.good();
}
} // namespace

int main (int argc, char** argv)
{
    // umockdev sends hot-plug events only from inside its mock environment: this process runs
    // there too, and the program it runs inherits the same preload.
    if (! VirtualTestbed::isPreloaded())
    {
        // If the variable already names the library and it is still not loaded, another restart
        // would end up here again, without end.
        const char* preload = std::getenv ("LD_PRELOAD");

        if (preload != nullptr && std::strstr (preload, "libumockdev-preload.so.0") != nullptr)
        {
            std::fputs ("qrx-virtual-controller: umockdev's preload library cannot be loaded\n", stderr);
            return 127;
        }

        // The dynamic loader reads LD_PRELOAD only when a process starts, so it must be set before
        // the exec.
        setenv ("LD_PRELOAD", mockPreload().c_str(), 1);
        // Returns only on failure. The new process gets the same arguments and parses them from
        // the beginning.
        execv ("/proc/self/exe", argv);
        std::fprintf (stderr, "qrx-virtual-controller: cannot restart itself: %s\n", std::strerror (errno));
        return 127;
    }

    std::vector<Plan> plans;
    std::string saveDirectory;
    int first = 1;

    for (; first < argc; ++first)
    {
        const std::string argument = argv[first];

        if (argument == "--")
        {
            // Steps over the "--", so that first is the program's own index and its arguments are
            // not looked at here.
            ++first;
            break;
        }

        if (argument == "--help")
        {
            std::fputs (usage, stdout);
            return 0;
        }

        // Stays empty for an unknown argument, a missing value and a bad SPEC alike, so the one
        // check below covers all three.
        std::optional<Plan> plan;

        if (argument == "--controller" && first + 1 < argc)
            plan = parseSpec (argv[++first], (int) plans.size() + 1);
        else if (argument == "--save" && first + 1 < argc)
        {
            saveDirectory = argv[++first];
            continue;
        }

        if (! plan)
        {
            std::fputs (usage, stderr);
            return 2;
        }

        plans.push_back (*plan);
    }

    // Reached when "--" is missing as well as when nothing follows it.
    if (first >= argc)
    {
        std::fputs (usage, stderr);
        return 2;
    }

    VirtualTestbed testbed;
    // Runs parallel to plans; a null controller means not attached yet. The Plan pointers stay
    // valid because plans no longer grows from here on.
    std::vector<std::pair<const Plan*, VirtualController*>> controllers (plans.size(), { nullptr, nullptr });

    auto attach = [&] (size_t index)
    {
        auto* controller = testbed.attach (plans[index].spec);

        if (controller == nullptr)
        {
            std::fprintf (stderr, "qrx-virtual-controller: location %s is taken\n",
                          plans[index].spec.location().c_str());
            return false;
        }

        for (const auto& [reportNumber, fault] : plans[index].faults)
            controller->addFault (reportNumber, fault);

        controllers[index] = { &plans[index], controller };
        return true;
    };

    // Done before the spawn, so the program finds these controllers, with their faults set, in its
    // first enumeration, and a failure needs no child to be cleaned up.
    for (size_t i = 0; i < plans.size(); ++i)
        if (plans[i].plugAfterMs == 0 && ! attach (i))
            return 2;

    // The testbed's directory (UMOCKDEV_DIR) and the preload are in this process's environment.
    pid_t child = -1;
    // argv ends with a null pointer, so its tail serves directly as the program's argument list.
    // The error comes back as the return value, not in errno.
    const int spawned = posix_spawnp (&child, argv[first], nullptr, nullptr, argv + first, environ);

    if (spawned != 0)
    {
        std::fprintf (stderr, "qrx-virtual-controller: cannot run %s: %s\n", argv[first], std::strerror (spawned));
        return 127;
    }

    // By default either signal would end this process, and the testbed with it, while the program
    // still runs. Handled, it is passed on and the loop continues until the program ends.
    std::signal (SIGINT, rememberSignal);
    std::signal (SIGTERM, rememberSignal);

    const auto started = std::chrono::steady_clock::now();
    bool monitorSeen = false;
    int status = 0;

    for (;;)
    {
        if (forwardedSignal != 0)
        {
            // Sent before waitpid in each pass: until the child is reaped its process ID cannot be
            // reused, so the signal cannot reach another process.
            kill (child, forwardedSignal);
            forwardedSignal = 0;
        }

        const pid_t done = waitpid (child, &status, WNOHANG);

        if (done == child)
            break;

        // 0 means the program is still running; an interrupted call is simply repeated in the next
        // pass.
        if (done < 0 && errno != EINTR)
            return 127;

        for (size_t i = 0; i < plans.size(); ++i)
        {
            if (controllers[i].second != nullptr || plans[i].plugAfterMs == 0)
                continue;

            // A later plug-in is an event: it counts from when the program can hear it.
            monitorSeen = monitorSeen || testbed.waitForMonitor (0);
            // Both conditions must hold. With plug=500, a monitor seen after 200 ms means plugging
            // in at about 500 ms; one first seen after 800 ms means at about 800 ms. Once seen,
            // the monitor is not looked for again.
            const auto due = started + std::chrono::milliseconds (plans[i].plugAfterMs);

            if (monitorSeen && std::chrono::steady_clock::now() >= due)
                attach (i);
        }

        // Also bounds how long a signal or the program's end can go unnoticed.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    for (size_t i = 0; i < controllers.size(); ++i)
    {
        // The program ended before this controller was plugged in, so it gets neither a line nor
        // files.
        if (controllers[i].second == nullptr)
            continue;

        std::printf ("%s\n", controllers[i].second->describe().c_str());

        // Files are numbered by position on the command line, so a controller that was not
        // attached leaves a gap. A component that was not started is saved as an empty file. A
        // failed write is reported but does not change the exit status.
        for (int component = 1; ! saveDirectory.empty() && component <= 2; ++component)
            if (! saveComponent (saveDirectory, (int) i + 1, component,
                                 controllers[i].second->getComponent (component).image))
                std::fprintf (stderr, "qrx-virtual-controller: cannot write to %s\n", saveDirectory.c_str());
    }

    std::fflush (stdout);
    // A program killed by a signal is reported the way shells do: SIGTERM, 15, gives 143.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

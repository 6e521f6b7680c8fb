// SPDX-License-Identifier: GPL-3.0-or-later
// qrx-gadget-controller: a QRX controller on a Linux USB HID gadget (f_hid through configfs), so
// that the program can be tried against a real kernel's USB and hidraw. It answers the output
// reports that reach the gadget's device node as the controller does, until SIGTERM or SIGINT.

#include "ControllerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Report = std::vector<uint8_t>;

const char* const usage =
    "usage: qrx-gadget-controller --hidg DEVICE --gadget DIR [--block N] [--delay MS] [--fault FAULT]...\n"
    "                             [--save DIR]\n"
    "\n"
    "Answers the output reports that reach the HID gadget's DEVICE (e.g. /dev/hidg0) as a QRX\n"
    "controller does, until SIGTERM or SIGINT, then prints one line about what it received.\n"
    "DIR is the gadget's configfs directory (e.g. /sys/kernel/config/usb_gadget/qrx1).\n"
    "\n"
    "  --block N      the block size it asks for (default 16)\n"
    "  --delay MS     every reply goes out MS milliseconds late\n"
    "  --fault FAULT  a misbehaviour, triggered by its Nth output report (counted from 1):\n"
    "                   wrong-code=N:CODE    answers with the reply code CODE\n"
    "                   wrong-index=N:INDEX  refuses the record and confirms INDEX instead\n"
    "                   silence=N            answers nothing from then on\n"
    "                   unplug=N             does not answer and unbinds the gadget from its UDC;\n"
    "                                        it answers again once something binds it again\n"
    "  --save DIR     logs every output report to DIR/reports.log (a line of hex each, as it\n"
    "                 arrives), and at the end writes what it received of each component to\n"
    "                 DIR/component1.bin and DIR/component2.bin, and the summary to DIR/summary.txt\n";

// Starts each message, on stdout and stderr alike.
const char* const name = "qrx-gadget-controller";

// Short waits, so that an unbound gadget, a signal or a due reply is never missed for long.
constexpr int pollIntervalMs = 100;
constexpr int reopenIntervalMs = 50; // while the node is missing
// Ten waits of 100 ms give the host about one second for each report.
constexpr int writeAttempts = 10;    // waits of pollIntervalMs for the host to take an input report

// An empty hidg or gadget means that it was not given, which parseOptions refuses. An empty
// saveDirectory means that nothing is saved. Each fault is paired with the number of the output
// report that triggers it.
struct Options
{
    std::string hidg;
    std::string gadget;
    std::string saveDirectory;
    int blockSize = 16;
    int replyDelayMs = 0;
    std::vector<std::pair<int, Fault>> faults;
};

// Gives nullopt for anything it cannot accept, and main then prints the usage. When an option is
// repeated the last value counts, except for --fault, which adds one each time.
std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        // Each option takes a value, so a last argument standing alone is an error.
        if (i + 1 >= argc)
            return std::nullopt;

        const std::string value = argv[++i];
        // Tried on every value, but only the numeric options look at it. A bad number, such as
        // --block 0, fails its condition and falls through to the final else.
        const auto number = parseControllerNumber (value);

        if (option == "--hidg")
            options.hidg = value;
        else if (option == "--gadget")
            options.gadget = value;
        else if (option == "--save")
            options.saveDirectory = value;
        else if (option == "--block" && number && *number >= 1 && *number <= 0xFFFF)
            options.blockSize = (int) *number;
        else if (option == "--delay" && number && *number >= 0 && *number <= 0xFFFFFF)
            options.replyDelayMs = (int) *number;
        else if (option == "--fault")
        {
            const auto fault = parseFault (value);

            // What the host sees of a vanish or a replug is not this program's to play.
            if (! fault || fault->second.kind == Fault::vanish || fault->second.kind == Fault::replug)
                return std::nullopt;

            options.faults.push_back (*fault);
        }
        else
            return std::nullopt;
    }

    if (options.hidg.empty() || options.gadget.empty())
        return std::nullopt;

    return options;
}

// The type that a signal handler may write. The handler does nothing else; run and send look at
// the flag between their steps.
volatile sig_atomic_t stopRequested = 0;

void requestStop (int)
{
    stopRequested = 1;
}

std::string toHex (const Report& report)
{
    std::string text;

    for (const auto byte : report)
    {
        // Two digits and the terminating nul; a byte below 16 keeps its leading zero, so 1 and 160
        // give 01a0.
        char digits[3];
        std::snprintf (digits, sizeof (digits), "%02x", byte);
        text += digits;
    }

    return text;
}

bool writeFile (const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        return false;

    // An empty image has no data to point at.
    const bool written = size == 0 || std::fwrite (data, 1, size, file) == size;
    // Closes first, so that the file is closed even after a failed write. Buffered data may be
    // written only now, so a failing close counts as a failed write.
    return std::fclose (file) == 0 && written;
}

// The gadget's device node. Unbinding the gadget removes it, and binding it again makes a new
// one: a read on the old one would never return, so nothing here blocks, and a node that was
// replaced or that fails is closed to be opened again.
class GadgetNode
{
public:
    explicit GadgetNode (std::string path)
        : m_path (std::move (path))
    {
    }

    ~GadgetNode()
    {
        close();
    }

    bool isOpen() const noexcept
    {
        return m_fd >= 0;
    }

    // The node must be closed before this, as the old descriptor would be overwritten. A failure
    // prints nothing, because run tries again every 50 ms while the gadget is unbound.
    bool open()
    {
        m_fd = ::open (m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

        if (m_fd < 0)
            return false;

        std::fprintf (stderr, "%s: %s is open\n", name, m_path.c_str());
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close (m_fd);

        // Makes a second close do nothing, and tells isOpen that the node is gone.
        m_fd = -1;
    }

    /** Waits up to timeoutMs for an output report. */
    std::optional<Report> receive (int timeoutMs)
    {
        // No report can mean silence, a signal or a failed node. The last closes the node, so the
        // caller learns of it through isOpen.
        pollfd ready{ m_fd, POLLIN, 0 };
        const int polled = poll (&ready, 1, timeoutMs);

        if (polled < 0)
        {
            // A signal is no failure: returning lets the loop in run see stopRequested.
            if (errno != EINTR)
                fail ("poll");

            return std::nullopt;
        }

        if (polled == 0)
        {
            // Looked at only when a wait ends with nothing, as an unbound node may just stay quiet
            // instead of reporting an error.
            if (isReplaced())
            {
                std::fprintf (stderr, "%s: %s is gone or was replaced\n", name, m_path.c_str());
                close();
            }

            return std::nullopt;
        }

        if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        {
            std::fprintf (stderr, "%s: %s fails\n", name, m_path.c_str());
            close();
            return std::nullopt;
        }

        // Larger than any report, so that one read takes a whole one.
        uint8_t buffer[4096];
        const ssize_t count = read (m_fd, buffer, sizeof (buffer));

        if (count < 0)
        {
            // The node may have nothing to read after all, or a signal may come in between;
            // neither is a reason to close it.
            if (errno != EAGAIN && errno != EINTR)
                fail ("read");

            return std::nullopt;
        }

        return Report (buffer, buffer + count);
    }

    /** Sends an input report, or drops it if the host does not take it in a while. */
    void send (const Report& report)
    {
        // The loop also ends when the node is closed or a stop is requested, so a host that reads
        // nothing cannot hold up the exit. An interrupted write is tried again without counting as
        // an attempt.
        for (int attempt = 0; attempt < writeAttempts && isOpen() && ! stopRequested;)
        {
            if (write (m_fd, report.data(), report.size()) >= 0)
                return;

            if (errno == EINTR)
                continue;

            if (errno != EAGAIN)
            {
                fail ("write");
                return;
            }

            // The host has not taken the last input report yet.
            pollfd ready{ m_fd, POLLOUT, 0 };

            if (poll (&ready, 1, pollIntervalMs) < 0 && errno != EINTR)
            {
                fail ("poll");
                return;
            }

            ++attempt;
        }

        // Reached with an open node only when all attempts are used up; the other ways out of the
        // loop are not reported as a dropped report.
        if (isOpen() && ! stopRequested)
            std::fprintf (stderr, "%s: the host takes no input reports; one is dropped\n", name);
    }

private:
    // Compares the file now at the path with the one held open. A node made anew has the same path
    // but another inode, and a missing one fails in stat; both count as replaced.
    bool isReplaced() const
    {
        struct stat named = {};
        struct stat opened = {};

        return stat (m_path.c_str(), &named) != 0 || fstat (m_fd, &opened) != 0 || named.st_dev != opened.st_dev
               || named.st_ino != opened.st_ino;
    }

    void fail (const char* what)
    {
        // The message uses errno before close can change it.
        std::fprintf (stderr, "%s: %s: %s: %s\n", name, m_path.c_str(), what, std::strerror (errno));
        close();
    }

    std::string m_path;
    int m_fd = -1;
};

// Detaches the gadget from its USB device controller, which the host sees as the device being
// pulled out. Binding it again is left to others.
bool unbind (const std::string& gadget)
{
    const auto path = gadget + "/UDC";
    const int fd = ::open (path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);

    if (fd < 0)
    {
        std::fprintf (stderr, "%s: cannot open %s: %s\n", name, path.c_str(), std::strerror (errno));
        return false;
    }

    // Configfs takes an empty line in UDC as the request to unbind.
    const bool written = write (fd, "\n", 1) == 1;

    if (! written)
        std::fprintf (stderr, "%s: cannot unbind through %s: %s\n", name, path.c_str(), std::strerror (errno));

    close (fd);
    return written;
}

// Runs one loop that sends due replies, waits for a report, passes it to protocol and sends or
// queues what comes back. After a stop it writes the summary and the images. Returns 0, or 1 when
// something could not be saved.
int run (const Options& options)
{
    ControllerProtocol protocol (options.blockSize, options.replyDelayMs);

    for (const auto& [reportNumber, fault] : options.faults)
        protocol.addFault (reportNumber, fault);

    FILE* reportLog = nullptr;

    if (! options.saveDirectory.empty())
    {
        const auto path = options.saveDirectory + "/reports.log";
        // Opened before the ready line, so that a directory that cannot be written ends the
        // program before anyone relies on it.
        reportLog = std::fopen (path.c_str(), "w");

        if (reportLog == nullptr)
        {
            std::fprintf (stderr, "%s: cannot write %s: %s\n", name, path.c_str(), std::strerror (errno));
            return 1;
        }
    }

    // Without SA_RESTART, so that a signal ends the wait in poll() at once.
    struct sigaction action = {};
    // Set before the ready line, so that whoever waits for that line can send a signal at once and
    // still get the summary.
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    std::printf ("%s: ready\n", name);
    // Stdout into a pipe is buffered, and a reader waiting for this line would not see it without
    // the flush.
    std::fflush (stdout);

    GadgetNode node (options.hidg);
    std::deque<std::pair<Clock::time_point, Report>> delayedReplies;

    while (! stopRequested)
    {
        if (! node.isOpen())
        {
            // Replies belong to the binding that heard their reports.
            delayedReplies.clear();

            if (! node.open())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (reopenIntervalMs));
                continue;
            }
        }

        // A failed send closes the node and ends this loop; the replies still queued are then
        // cleared in the next round.
        while (! delayedReplies.empty() && delayedReplies.front().first <= Clock::now() && node.isOpen())
        {
            node.send (delayedReplies.front().second);
            delayedReplies.pop_front();
        }

        auto timeoutMs = pollIntervalMs;

        // Shortens the wait so that it ends when the first reply is due. Rounding up matters: with
        // 0.4 ms left it waits 1 ms, where 0 would make the loop spin. With 30.2 ms left it waits
        // 31, with 250 still 100.
        if (! delayedReplies.empty())
            timeoutMs = (int) std::min<long long> (
                timeoutMs,
                std::chrono::ceil<std::chrono::milliseconds> (delayedReplies.front().first - Clock::now()).count());

        // A reply may have fallen due since the check above, which gives a negative time, and poll
        // would take that as no limit. The sends above may also have closed the node.
        const auto report = node.isOpen() ? node.receive (std::max (timeoutMs, 0)) : std::nullopt;

        if (! report)
            continue;

        if (reportLog != nullptr)
        {
            std::fprintf (reportLog, "%s\n", toHex (*report).c_str());
            // Written out line by line, so that the log can be followed while the program runs.
            std::fflush (reportLog);
        }

        auto response = protocol.handleReport (*report);

        // These go out at once, before a disconnect and without the reply delay.
        for (const auto& input : response.inputs)
            node.send (input);

        if (response.disconnect)
        {
            // A closed node makes the next round drop the queued replies and try to open it again,
            // which works once the gadget is bound. The replies of this response are not sent.
            node.close();

            if (unbind (options.gadget))
            {
                std::printf ("%s: unplugged after report %zu\n", name, protocol.getReports().size());
                std::fflush (stdout);
            }

            continue;
        }

        for (auto& reply : response.replies)
        {
            // A late reply is queued rather than slept on, so reports that arrive in the meantime
            // are still read and logged.
            if (response.replyDelayMs <= 0)
                node.send (reply);
            else
                delayedReplies.emplace_back (Clock::now() + std::chrono::milliseconds (response.replyDelayMs),
                                             std::move (reply));
        }
    }

    // Without a log there is nothing to lose; with one, closing it shows whether its last lines
    // were written.
    bool saved = reportLog == nullptr || std::fclose (reportLog) == 0;
    const auto summary = protocol.describe();
    std::printf ("%s\n", summary.c_str());
    std::fflush (stdout);

    if (! options.saveDirectory.empty())
    {
        for (int component = 1; component <= 2; ++component)
        {
            const auto image = protocol.getComponent (component).image;
            // The write stands before saved in the condition, so that one failure does not keep
            // the remaining files from being written.
            saved = writeFile (options.saveDirectory + "/component" + std::to_string (component) + ".bin", image.data(),
                               image.size())
                    && saved;
        }

        const auto line = summary + "\n";
        saved = writeFile (options.saveDirectory + "/summary.txt", line.data(), line.size()) && saved;
    }

    if (! saved)
    {
        std::fprintf (stderr, "%s: cannot write to %s\n", name, options.saveDirectory.c_str());
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Looked for before the other arguments are parsed, so --help works even beside options that
    // are wrong or incomplete.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::fputs (usage, stdout);
            return 0;
        }
    }

    const auto options = parseOptions (argc, argv);

    if (! options)
    {
        std::fputs (usage, stderr);
        // Code 2 means wrong arguments, which sets it apart from the 1 that run returns when it
        // cannot write its files.
        return 2;
    }

    return run (*options);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace
{
constexpr const char* markName = "QRX_TEST_MARK";

/** Notes, in the order in which the X server carries them out, the watch's wakes (a ClientMessage
    of type QRX_WAKE that any client sends) and the test's marks (a change of markName's property
    on any window), through the RECORD extension. */
class ServerOrder
{
public:
    ServerOrder()
        : m_control (XOpenDisplay (nullptr))
        , m_data (XOpenDisplay (nullptr))
    {
    }

    ~ServerOrder()
    {
        if (m_context != 0)
        {
            XRecordDisableContext (m_control, m_context);
            XRecordFreeContext (m_control, m_context);
            XSync (m_control, False);
        }

        if (m_data != nullptr)
            XCloseDisplay (m_data);

        if (m_control != nullptr)
            XCloseDisplay (m_control);
    }

    /** True once the server records. */
    bool start()
    {
        if (m_control == nullptr || m_data == nullptr)
            return false;

        m_wakeAtom = XInternAtom (m_control, "QRX_WAKE", False);
        m_markAtom = XInternAtom (m_control, markName, False);

        XRecordRange* ranges[] = { XRecordAllocRange(), XRecordAllocRange() };
        ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_SendEvent;
        ranges[1]->core_requests.first = ranges[1]->core_requests.last = X_ChangeProperty;
        XRecordClientSpec clients = XRecordAllClients;
        m_context = XRecordCreateContext (m_control, 0, &clients, 1, ranges, 2);
        XFree (ranges[0]);
        XFree (ranges[1]);
        XSync (m_control, False);

        return m_context != 0 && XRecordEnableContextAsync (m_data, m_context, take, reinterpret_cast<XPointer> (this))
               && waitUntil ([this] { return m_recording; }, 10000);
    }

    /** Takes in what the server has recorded until the condition holds, up to timeoutMs. */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return pollUntil (timeoutMs,
                          [&]
                          {
                              XRecordProcessReplies (m_data);
                              return condition();
                          });
    }

    /** "wake" and "mark", in the server's order. */
    std::vector<std::string> m_seen;

private:
    static void take (XPointer closure, XRecordInterceptData* data)
    {
        auto* self = reinterpret_cast<ServerOrder*> (closure);

        if (data->category == XRecordStartOfData)
            self->m_recording = true;
        else if (data->category == XRecordFromClient && data->data != nullptr)
            self->takeRequest (data->data, data->data_len * 4);

        XRecordFreeData (data);
    }

    void takeRequest (const unsigned char* bytes, unsigned long size)
    {
        const auto type = reinterpret_cast<const xReq*> (bytes)->reqType;

        if (type == X_SendEvent && size >= sizeof (xSendEventReq))
        {
            const auto& event = reinterpret_cast<const xSendEventReq*> (bytes)->event;

            if ((event.u.u.type & 0x7f) == ClientMessage && event.u.clientMessage.u.l.type == m_wakeAtom)
                m_seen.push_back ("wake");
        }
        else if (type == X_ChangeProperty && size >= sizeof (xChangePropertyReq)
                 && reinterpret_cast<const xChangePropertyReq*> (bytes)->property == m_markAtom)
        {
            m_seen.push_back ("mark");
        }
    }

    Display* m_control;
    Display* m_data;
    XRecordContext m_context = 0;
    Atom m_wakeAtom = 0;
    Atom m_markAtom = 0;
    bool m_recording = false;
};

class WakeFlush : public ProgramTest
{
};
} // namespace

// The read-ahead watch's wake must reach the X server at once: left in Xlib's buffer, it goes out
// only with the program's next request, and the click it is for waits until then. gdb stops the
// real program where the watch looks at Xlib's queue, and the test sets a mark on the root window,
// clicks OK and reads the click into the queue, as in the read-ahead test. gdb then lets the
// watch's look run to its end and, with the program still stopped, has a second mark set: the
// server must have carried out a wake between the two marks. (The program sends wakes before as
// well, whenever it finds input queued.)
TEST_F (WakeFlush, TheWatchsWakeReachesTheServerBeforeItsLookEnds)
{
    constexpr int timeoutMs = 20000;
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    ServerOrder order;
    ASSERT_TRUE (order.start()) << "the X server records nothing (RECORD extension)";

    ProgramRun run (copy);
    ASSERT_TRUE (run.start());
    auto& program = run.getProcess();
    const auto window = run.getWindow();

    // XEventsQueued (display, QueuedAlready) is how the watch looks at the queue. The first finish
    // returns from it with the click queued, the second from the watch's look.
    const auto clickOk = "xdotool mousemove --window " + std::to_string (window) + " 330 120 click 1";
    const auto mark = std::string ("xprop -root -f ") + markName + " 32c -set " + markName + " 1";
    Process gdb;
    ASSERT_TRUE (run.startDebugger (gdb, { "break XEventsQueued if $rsi == 0", "continue", "set $juceDisplay = $rdi",
                                           "delete", "shell " + mark, "shell " + clickOk, "shell sleep 0.5",
                                           "print ((int (*) (void*, int)) XEventsQueued) ($juceDisplay, 1)", "finish",
                                           "finish", "shell " + mark, "detach" }));

    const auto gdbExit = gdb.waitForExit (timeoutMs);

    if (! gdbExit.has_value())
    {
        gdb.signal (SIGKILL);
        gdb.waitForExit (timeoutMs);
    }

    ASSERT_EQ (gdbExit, std::optional<int> (0)) << "the program never looked at Xlib's queue\n" << gdb.readOutput();

    const auto& seen = order.m_seen;
    ASSERT_TRUE (order.waitUntil ([&] { return std::count (seen.begin(), seen.end(), "mark") == 2; }, timeoutMs))
        << gdb.readOutput();
    const auto first = std::find (seen.begin(), seen.end(), "mark");
    const auto second = std::find (first + 1, seen.end(), "mark");
    std::string sequence;

    for (const auto& what : seen)
        sequence += " " + what;

    EXPECT_TRUE (std::find (first, second, "wake") != second)
        << "no wake reached the X server during the watch's look; it carried out:" << sequence << "\n"
        << gdb.readOutput();

    EXPECT_TRUE (run.waitForView ("ready"));

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

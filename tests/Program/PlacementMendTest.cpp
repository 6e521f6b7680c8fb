// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Polling.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
constexpr int timeoutMs = 20000;

// More than the while after the window shows in which the program puts it back in its place.
constexpr auto pastSettling = std::chrono::milliseconds (3500);

/** The window manager's frame around a window, and where it has been moved to, on a connection of
    its own. */
class Frame
{
public:
    Frame()
        : m_display (XOpenDisplay (nullptr))
    {
    }

    ~Frame()
    {
        if (m_display != nullptr)
            XCloseDisplay (m_display);
    }

    /** Follows the moves of the frame around the window from now on. */
    bool follow (unsigned long window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (m_display == nullptr || XQueryTree (m_display, window, &root, &parent, &children, &count) == 0)
            return false;

        if (children != nullptr)
            XFree (children);

        m_frame = parent;
        XSelectInput (m_display, m_frame, StructureNotifyMask);
        XSync (m_display, False);
        return m_frame != root;
    }

    /** Waits until the frame has been moved with its corner to x, y since the last wait, however
        briefly it stayed there. */
    bool waitForMoveTo (int x, int y)
    {
        m_target = { x, y };
        m_reached = false;
        return pollUntil (timeoutMs,
                          [&]
                          {
                              takeMoves();
                              return m_reached;
                          });
    }

    /** Where the frame's corner was last moved to (or is now, when it has not moved since follow). */
    std::string getCorner()
    {
        takeMoves();

        if (! m_moved)
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes (m_display, m_frame, &attributes);
            m_x = attributes.x;
            m_y = attributes.y;
        }

        return std::to_string (m_x) + "," + std::to_string (m_y);
    }

private:
    void takeMoves()
    {
        while (XPending (m_display) > 0)
        {
            XEvent event{};
            XNextEvent (m_display, &event);

            if (event.type == ConfigureNotify && event.xconfigure.window == m_frame)
            {
                m_moved = true;
                m_x = event.xconfigure.x;
                m_y = event.xconfigure.y;
                m_reached = m_reached || (m_x == m_target[0] && m_y == m_target[1]);
            }
        }
    }

    Display* m_display;
    Window m_frame = 0;
    bool m_moved = false;
    int m_x = 0, m_y = 0;
    std::array<int, 2> m_target{};
    bool m_reached = false;
};

/** A panel along the screen's top, as GNOME's top bar: a dock window whose strut the window
    manager keeps out of the work area. */
class TopBar
{
public:
    static constexpr int height = 40;

    TopBar()
        : m_display (XOpenDisplay (nullptr))
    {
    }

    ~TopBar()
    {
        if (m_display == nullptr)
            return;

        if (m_window != 0)
            XDestroyWindow (m_display, m_window);

        XCloseDisplay (m_display);
    }

    /** Shows the bar and waits until the window manager's work area starts below it. */
    bool show()
    {
        if (m_display == nullptr)
            return false;

        const auto root = DefaultRootWindow (m_display);
        const auto width = DisplayWidth (m_display, DefaultScreen (m_display));
        m_window = XCreateSimpleWindow (m_display, root, 0, 0, (unsigned int) width, height, 0, 0, 0);

        const auto atom = [&] (const char* name) { return XInternAtom (m_display, name, False); };
        const long dock = (long) atom ("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty (m_display, m_window, atom ("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&dock), 1);
        const long strut[12] = { 0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0 };
        XChangeProperty (m_display, m_window, atom ("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (strut), 12);
        XChangeProperty (m_display, m_window, atom ("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (strut), 4);
        XMapWindow (m_display, m_window);
        XSync (m_display, False);

        return pollUntil (timeoutMs, [&] { return getWorkAreaTop() == height; });
    }

private:
    long getWorkAreaTop()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        long top = -1;

        if (XGetWindowProperty (m_display, DefaultRootWindow (m_display),
                                XInternAtom (m_display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type,
                                &format, &count, &left, &data)
                == Success
            && data != nullptr && format == 32 && count >= 2)
            top = reinterpret_cast<const long*> (data)[1];

        if (data != nullptr)
            XFree (data);

        return top;
    }

    Display* m_display;
    Window m_window = 0;
};

struct CornerCase
{
    const char* name;
    bool withTopBar; // the corner is then the work area's, below the bar
};

void PrintTo (const CornerCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlacementMend : public ProgramTest, public ::testing::WithParamInterface<CornerCase>
{
};
} // namespace

// A busy KWin reports the frame that it has just made at the screen's corner, and a busy GNOME 48
// at the corner of the work area, below its top bar, and JUCE moves the window there: for a while
// after the window shows, the program puts it back in the middle. Later, a move to the corner is
// the user's, and the window stays there. Openbox places a new window at once, so the test makes
// the corner move itself, through the window manager.
TEST_P (PlacementMend, AMoveToTheCornerIsPutRightOnlyWhileTheWindowSettles)
{
    ASSERT_NE (testbed->attach (ControllerSpec::forModel (1)), nullptr);

    TopBar bar;

    if (GetParam().withTopBar)
    {
        ASSERT_TRUE (bar.show()) << "the window manager kept no room for the top bar";
    }

    const int cornerY = GetParam().withTopBar ? TopBar::height : 0;
    const auto corner = "0," + std::to_string (cornerY);

    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());
    ProgramRun run (copy);

    // Only launched: the settling while starts when the window shows, not once it is drawn.
    ASSERT_TRUE (run.launch());
    const auto shown = std::chrono::steady_clock::now();
    auto& program = run.getProcess();
    auto& probe = run.getProbe();
    const auto window = run.getWindow();

    Frame frame;
    ASSERT_TRUE (pollUntil (timeoutMs, [&] { return probe.isFramed (window); }));
    ASSERT_TRUE (frame.follow (window));

    probe.moveFrame (window, 0, cornerY);
    ASSERT_TRUE (frame.waitForMoveTo (0, cornerY)) << "the window manager left the frame at " << frame.getCorner();
    ASSERT_TRUE (pollUntil (timeoutMs, [&] { return probe.isCentred (window); }))
        << "a window that had just shown was left with its frame at " << frame.getCorner();

    std::this_thread::sleep_until (shown + pastSettling);
    probe.moveFrame (window, 0, cornerY);
    ASSERT_TRUE (frame.waitForMoveTo (0, cornerY)) << "the window manager left the frame at " << frame.getCorner();

    // The program has taken in the move once it has answered a click that came after it.
    ASSERT_TRUE (run.waitForView ("language"));
    ASSERT_TRUE (run.clickTo ("ready"));
    EXPECT_EQ (frame.getCorner(), corner) << "the user's move to the corner was undone";

    program.signal (SIGTERM);
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

INSTANTIATE_TEST_SUITE_P (Corners, PlacementMend,
                          ::testing::Values (CornerCase{ "TheScreens", false }, CornerCase{ "TheWorkAreas", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

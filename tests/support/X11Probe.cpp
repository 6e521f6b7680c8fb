// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Probe.h"

#include "Polling.h"
#include "Process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
// Windows come and go while they are probed; a request about one that has just gone must not end
// the test through Xlib's default handler.
int ignoreXErrors (Display*, XErrorEvent*)
{
    // Xlib ignores the value. Returning at all is what counts: the failed call then comes back
    // with its own error result, which the probing methods turn into an empty answer.
    return 0;
}

// Reads a list of 32-bit items, at most 1024 of them. A property that is absent, of another type
// or of another item size gives an empty list, so callers need no separate error path.
std::vector<unsigned long> getProperty (Display* display, Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;

    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, type, &actualType,
                            &format, &count, &remaining, &data)
            == Success
        && data != nullptr)
    {
        if (format == 32)
        {
            // Xlib hands over items of format 32 as an array of long, which takes 8 bytes each on
            // 64-bit Linux. Reading them as 32-bit integers would give wrong values there.
            auto* items = reinterpret_cast<unsigned long*> (data);
            values.assign (items, items + count);
        }

        XFree (data);
    }

    return values;
}
} // namespace

// A null name makes Xlib take the display from DISPLAY. The connection is null when that fails,
// and the other methods use it unchecked, so a caller asks isOpen first.
X11Probe::X11Probe()
    : m_display (XOpenDisplay (nullptr))
{
    // The handler belongs to the whole process, not to this connection, and stays in place after
    // the probe is destroyed.
    XSetErrorHandler (ignoreXErrors);
}

X11Probe::~X11Probe()
{
    if (m_display != nullptr)
        XCloseDisplay (m_display);
}

// An empty _NET_WM_NAME counts as missing, so WM_NAME is tried next. A window that has gone gives
// an empty title.
std::string X11Probe::getTitle (unsigned long window)
{
    // JUCE stores its title in WM_NAME as UTF8_STRING, which XFetchName does not return.
    for (const char* name : { "_NET_WM_NAME", "WM_NAME" })
        if (const auto property = getTextProperty (window, name); property.has_value() && ! property->bytes.empty())
            return property->bytes;

    return {};
}

// Accepts a property of any type and reports that type by name beside the bytes. The length of
// 1024 counts units of 4 bytes, so up to 4096 bytes are read. An existing but empty property still
// gives a result, as Xlib then returns a buffer, while an absent one gives nullopt.
std::optional<X11Probe::TextProperty> X11Probe::getTextProperty (unsigned long window, const std::string& name)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (m_display, window, XInternAtom (m_display, name.c_str(), False), 0, 1024, False,
                            AnyPropertyType, &actualType, &format, &count, &remaining, &data)
            != Success
        || data == nullptr)
        return std::nullopt;

    TextProperty property;
    // count is in items, which equals bytes for format 8 alone. Other formats keep their type but
    // give no bytes.
    property.bytes.assign (reinterpret_cast<char*> (data), format == 8 ? count : 0);
    XFree (data);

    if (char* typeName = XGetAtomName (m_display, actualType))
    {
        property.type = typeName;
        XFree (typeName);
    }

    return property;
}

// Looks through the list of windows that the window manager keeps on the root window, so nothing
// is found without a window manager that supports it. The loop runs on after a match: of several
// windows with the title, the last in the list is returned.
std::optional<unsigned long> X11Probe::waitForWindow (const std::string& name, int timeoutMs)
{
    std::optional<unsigned long> found;

    pollUntil (timeoutMs,
               [&]
               {
                   for (auto window :
                        getProperty (m_display, DefaultRootWindow (m_display), "_NET_CLIENT_LIST", XA_WINDOW))
                       if (getTitle (window) == name)
                           found = window;

                   return found.has_value();
               });

    return found;
}

// The process id tells apart windows of the same title that belong to different runs. A window
// without _NET_WM_PID is passed over even when its title fits.
std::optional<unsigned long> X11Probe::waitForWindow (const std::string& name, int pid, int timeoutMs)
{
    std::optional<unsigned long> found;

    pollUntil (timeoutMs,
               [&]
               {
                   for (auto window :
                        getProperty (m_display, DefaultRootWindow (m_display), "_NET_CLIENT_LIST", XA_WINDOW))
                   {
                       const auto owner = getProperty (m_display, window, "_NET_WM_PID", XA_CARDINAL);

                       if (getTitle (window) == name && ! owner.empty() && (int) owner[0] == pid)
                           found = window;
                   }

                   return found.has_value();
               });

    return found;
}

// Call this before the program starts, since events from before the selection are not delivered
// later. Without it, the lists of managed windows, activation requests and startup messages stay
// empty.
void X11Probe::watchManagedWindows()
{
    // Startup notifications come to the root window for those who listen to its properties.
    XSelectInput (m_display, DefaultRootWindow (m_display), SubstructureNotifyMask | PropertyChangeMask);
    // Waits until the server has handled the selection, so that whatever happens after this method
    // returns is seen.
    XSync (m_display, False);
}

// Moves the waiting events into the three member lists that the getters return. The lists grow
// from call to call and are not cleared here, so a test that wants just the new entries compares
// with an earlier size.
void X11Probe::takeRootEvents()
{
    // Brings in the events that the server has produced up to now. XPending then sees them in the
    // queue.
    XSync (m_display, False);
    const auto activate = XInternAtom (m_display, "_NET_ACTIVE_WINDOW", False);
    const auto startupBegin = XInternAtom (m_display, "_NET_STARTUP_INFO_BEGIN", False);
    const auto startupMore = XInternAtom (m_display, "_NET_STARTUP_INFO", False);

    while (XPending (m_display) > 0)
    {
        XEvent event;
        XNextEvent (m_display, &event);

        // A window manager takes a window over by giving it a frame as its parent. A move back to
        // the root window is the end of that and is not counted. A window framed twice is listed
        // twice.
        if (event.type == ReparentNotify && event.xreparent.parent != DefaultRootWindow (m_display))
            m_managedWindows.push_back (event.xreparent.window);

        // Sent to the root window for the window manager, and so seen by whoever watches it.
        if (event.type == ClientMessage && event.xclient.message_type == activate)
            m_activationRequests.push_back ({ event.xclient.window, (unsigned long) event.xclient.data.l[1] });

        // A message comes in pieces of 20 bytes and ends with a nul.
        if (event.type == ClientMessage && event.xclient.format == 8
            && (event.xclient.message_type == startupBegin || event.xclient.message_type == startupMore))
        {
            // A new message drops what is left of one that did not reach its end.
            if (event.xclient.message_type == startupBegin)
                m_startupMessagePart.clear();

            // The length is given because a full piece has no nul to end it.
            const std::string piece (event.xclient.data.b, 20);
            // A message of 45 characters comes as 20, 20 and 5 with a nul after them. Without a
            // nul, find gives npos and substr keeps the whole piece. A message of exactly 40 needs
            // a third piece that starts with the nul and adds nothing.
            m_startupMessagePart += piece.substr (0, piece.find ('\0'));

            if (piece.find ('\0') != std::string::npos)
                m_startupMessages.push_back (std::move (m_startupMessagePart));
        }
    }
}

std::vector<unsigned long> X11Probe::getManagedWindows()
{
    takeRootEvents();
    return m_managedWindows;
}

std::vector<X11Probe::ActivationRequest> X11Probe::getActivationRequests()
{
    takeRootEvents();
    return m_activationRequests;
}

std::vector<std::string> X11Probe::getStartupMessages()
{
    takeRootEvents();
    return m_startupMessages;
}

// Reads one 32-bit item whatever the property's type. An absent or empty property and one of
// another format give nullopt, which keeps them apart from a stored 0.
std::optional<unsigned long> X11Probe::getCardinal (unsigned long window, const std::string& name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;

    if (XGetWindowProperty (m_display, window, XInternAtom (m_display, name.c_str(), False), 0, 1, False,
                            AnyPropertyType, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr && format == 32 && count >= 1)
        value = reinterpret_cast<const unsigned long*> (data)[0];

    // Outside the condition above, because Xlib may have allocated a buffer even when the format
    // or count did not fit.
    if (data != nullptr)
        XFree (data);

    return value;
}

// Asks the window manager, not the program: the message names the window but goes to the root
// window, with the event masks under which a window manager listens.
void X11Probe::requestClose (unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or taskbar: the user's own request
    XSendEvent (m_display, DefaultRootWindow (m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &event);
    // No reply is awaited, so the request would otherwise stay in Xlib's buffer. The window may
    // still be open when this returns.
    XFlush (m_display);
}

// Moves the real pointer to x, y within the window and presses the left button. True means that
// xdotool ended with status 0 within 10 s, not that the program has reacted.
bool X11Probe::click (unsigned long window, int x, int y)
{
    // Without the tests' preloads: a sanitizer's runtime would fail xdotool on its own leaks.
    Process xdotool;
    return xdotool.start ({ "/usr/bin/xdotool", "mousemove", "--window", std::to_string (window), std::to_string (x),
                            std::to_string (y), "click", "1" },
                          { { "LD_PRELOAD", std::nullopt } })
           && xdotool.finish (10000) == std::optional<int> (0);
}

// Types keys, given as keysym names separated by spaces, and holds the last one for holdMs. False
// means that the focus did not come or a name was not usable; no key has been sent then.
bool X11Probe::pressKeys (unsigned long window, const std::string& keys, int holdMs, int strayReleaseAtMs)
{
    const auto hasFocus = [&]
    {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus (m_display, &focus, &revertTo);
        return focus == window;
    };

    // XTest keys go to whichever window has the focus, so typing earlier could reach another
    // window.
    if (! pollUntil (20000, hasFocus))
        return false;

    std::vector<KeyCode> codes;
    std::istringstream names (keys);

    for (std::string name; names >> name;)
    {
        // An unknown name ends up as key code 0. Looking up every name before the first key is
        // sent keeps a bad name from leaving a key pressed.
        const auto code = XKeysymToKeycode (m_display, XStringToKeysym (name.c_str()));

        if (code == 0)
            return false;

        codes.push_back (code);
    }

    if (codes.empty())
        return false;

    // Together, so that they reach the program together, as a fast typist's keys can; the last key
    // is let go a moment later, as a hand does.
    for (size_t i = 0; i < codes.size(); ++i)
    {
        // For "Tab Return" this sends Tab down, Tab up and Return down; Return goes up at the end
        // of the method.
        XTestFakeKeyEvent (m_display, codes[i], True, CurrentTime);

        if (i + 1 < codes.size())
            XTestFakeKeyEvent (m_display, codes[i], False, CurrentTime);
    }

    XSync (m_display, False);

    // Sends the window a release of the last key while the server still holds that key down. A
    // negative time, or one not before the end of the hold, sends none.
    if (strayReleaseAtMs >= 0 && strayReleaseAtMs < holdMs)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (strayReleaseAtMs));

        XKeyEvent release{};
        release.type = KeyRelease;
        release.display = m_display;
        release.window = window;
        release.root = DefaultRootWindow (m_display);
        release.time = CurrentTime;
        release.keycode = codes.back();
        release.same_screen = True;
        XSendEvent (m_display, window, False, KeyReleaseMask, reinterpret_cast<XEvent*> (&release));
        XSync (m_display, False);
        // Keeps the total hold as asked: 500 ms with a stray release at 200 leaves 300 to sleep.
        holdMs -= strayReleaseAtMs;
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
    XTestFakeKeyEvent (m_display, codes.back(), False, CurrentTime);
    XSync (m_display, False);
    return true;
}

std::optional<unsigned long> X11Probe::getActiveWindow()
{
    const auto values = getProperty (m_display, DefaultRootWindow (m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);

    // The window manager may set the property to None when no window is active, which counts the
    // same as no property.
    if (values.empty() || values[0] == None)
        return std::nullopt;

    return values[0];
}

bool X11Probe::waitForActiveWindow (unsigned long window, int timeoutMs)
{
    // While no window is active the comparison with an empty optional is false, so the wait goes
    // on.
    return pollUntil (timeoutMs, [&] { return getActiveWindow() == window; });
}

unsigned long X11Probe::openOtherWindow (const std::string& title)
{
    return openOtherWindow (title, 0, 0, 300, 200);
}

// The window belongs to the probe's connection and disappears when the probe closes it.
unsigned long X11Probe::openOtherWindow (const std::string& title, int x, int y, int width, int height)
{
    const auto root = DefaultRootWindow (m_display);
    const auto window =
        XCreateSimpleWindow (m_display, root, x, y, (unsigned int) width, (unsigned int) height, 0, 0, 0xFFFFFF);
    XStoreName (m_display, window, title.c_str());

    // Placed where asked, not where the window manager would put a new window.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    // Set before the window is mapped, because the window manager reads the hints when it places
    // the window.
    XSetWMNormalHints (m_display, window, &hints);
    XMapWindow (m_display, window);
    XFlush (m_display);
    // The activation below needs a window that the window manager already knows. The result is not
    // looked at: after 5 s the request is sent all the same.
    waitForWindow (title, 5000);
    activate (window);
    return window;
}

unsigned long X11Probe::fetchServerTime()
{
    // The time stamp of a change to a property of a window of the probe's own: the server's time
    // now, in the order of the server's requests.
    const auto window = XCreateWindow (m_display, DefaultRootWindow (m_display), 0, 0, 1, 1, 0, 0, InputOnly,
                                       CopyFromParent, 0, nullptr);
    // Selected before the property changes, or the event awaited below would not be sent and the
    // wait would not end.
    XSelectInput (m_display, window, PropertyChangeMask);
    const auto atom = XInternAtom (m_display, "QRX_PROBE_TIME", False);
    // Appending no bytes leaves the value as it is but still makes the server report a change with
    // its time.
    XChangeProperty (m_display, window, atom, XA_INTEGER, 8, PropModeAppend, nullptr, 0);

    XEvent event{};
    // Blocks until the event is there and takes it for this window alone, so root window events
    // stay queued for takeRootEvents.
    XWindowEvent (m_display, window, PropertyChangeMask, &event);
    XDestroyWindow (m_display, window);
    XFlush (m_display);
    return event.xproperty.time;
}

void X11Probe::activate (unsigned long window)
{
    // With the time of the request, as a pager gives it after the user's click. A request without
    // one has the window manager take its own time when it gets round to it, which on a loaded
    // machine can be later than a launch that the test makes afterwards: the window manager then
    // takes that launch's activation for an old one and ignores it.
    const auto time = fetchServerTime();

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a request from a pager
    // takeRootEvents reads the time from this same place. A probe that watches the root window
    // also records the requests it sends itself here.
    event.xclient.data.l[1] = (long) time;

    XSendEvent (m_display, DefaultRootWindow (m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &event);
    XFlush (m_display);
}

std::optional<std::array<int, 4>> X11Probe::getGeometry (unsigned long window)
{
    XWindowAttributes attributes{};

    if (XGetWindowAttributes (m_display, window, &attributes) == 0)
        return std::nullopt;

    int x = 0, y = 0;
    Window child = None;
    // The attributes give a position relative to the parent, which is the frame once there is one.
    // Translating the window's own corner gives screen coordinates: at 5, 30 in a frame at 100,
    // 100 it is 105, 130.
    XTranslateCoordinates (m_display, window, attributes.root, 0, 0, &x, &y, &child);
    return std::array<int, 4>{ x, y, attributes.width, attributes.height };
}

// Takes a parent other than the root window as the frame. A window that has gone counts as not
// framed.
bool X11Probe::isFramed (unsigned long window)
{
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (m_display, window, &root, &parent, &children, &count) == 0)
        return false;

    // Xlib allocates the list of children although just the parent is wanted.
    if (children != nullptr)
        XFree (children);

    return parent != root && parent != None;
}

// Width and height are not flagged as present, so their zeros do not resize the window. The move
// happens when the window manager gets to it, and getGeometry then gives the corner of the
// contents, not of the frame.
void X11Probe::moveFrame (unsigned long window, int x, int y)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (m_display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    // The frame's corner (north-west gravity), x and y only, from a pager: the user's own request.
    event.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    XSendEvent (m_display, DefaultRootWindow (m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &event);
    XFlush (m_display);
}

// Xlib answers from what it stored about the screen, without asking the server.
std::array<int, 2> X11Probe::getScreenSize()
{
    const auto screen = DefaultScreen (m_display);
    return { DisplayWidth (m_display, screen), DisplayHeight (m_display, screen) };
}

bool X11Probe::isCentred (unsigned long window)
{
    const auto geometry = getGeometry (window);

    if (! geometry.has_value())
        return false;

    const auto [x, y, width, height] = *geometry;
    const auto [screenWidth, screenHeight] = getScreenSize();
    // On a screen of 1920 x 1080, a window of 400 x 200 at 760, 440 is off by 0 both ways; at x =
    // 763 it is off by 3 and fails. The 2 pixels allow for halves rounded down. The contents are
    // measured, without the frame.
    return std::abs (x + width / 2 - screenWidth / 2) <= 2 && std::abs (y + height / 2 - screenHeight / 2) <= 2;
}

// The window manager lists the windows from bottom to top, so the last one is the topmost.
std::vector<unsigned long> X11Probe::getStackingOrder()
{
    return getProperty (m_display, DefaultRootWindow (m_display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

bool X11Probe::hasState (unsigned long window, const std::string& stateAtom)
{
    // A misspelt name gives a new atom that no window carries, and so false instead of an error.
    const auto wanted = XInternAtom (m_display, stateAtom.c_str(), False);

    for (auto atom : getProperty (m_display, window, "_NET_WM_STATE", XA_ATOM))
        if (atom == wanted)
            return true;

    return false;
}

// The desktop's settings manager owns this selection, and its window holds the settings. The
// result is their raw binary form, which can contain nuls, and is empty when no manager runs.
std::string X11Probe::getDesktopSettings()
{
    const auto owner = XGetSelectionOwner (m_display, XInternAtom (m_display, "_XSETTINGS_S0", False));
    const auto settingsAtom = XInternAtom (m_display, "_XSETTINGS_SETTINGS", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string settings;

    if (owner != None
        && XGetWindowProperty (m_display, owner, settingsAtom, 0, 16384, False, settingsAtom, &actualType, &format,
                               &count, &remaining, &data)
               == Success
        && data != nullptr)
    {
        if (format == 8)
            settings.assign (reinterpret_cast<const char*> (data), count);

        XFree (data);
    }

    return settings;
}

std::vector<std::string> X11Probe::getAllowedActions (unsigned long window)
{
    std::vector<std::string> names;

    // An empty result can also mean that the window manager has not set the property.
    for (auto atom : getProperty (m_display, window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
    {
        if (char* name = XGetAtomName (m_display, atom))
        {
            names.emplace_back (name);
            XFree (name);
        }
    }

    return names;
}

std::optional<unsigned long> X11Probe::getMotifFunctions (unsigned long window)
{
    const auto atom = XInternAtom (m_display, "_MOTIF_WM_HINTS", False);
    // The property's type is the same atom as its name.
    const auto values = getProperty (m_display, window, "_MOTIF_WM_HINTS", atom);

    // flags, functions, decorations, ...: the functions count only when flag bit 0 is set.
    if (values.size() < 2 || (values[0] & 1) == 0)
        return std::nullopt;

    // Values 3, 12, 0 give 12. With 2, 12, 0 bit 0 is clear, so the 12 is ignored and the result
    // is nullopt.
    return values[1];
}

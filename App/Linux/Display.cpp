// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

// JUCE's own switch for handing its X connection out, as its OpenGL module uses it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace
{
// A startup id is a launcher's word for one launch; anything longer or with control characters
// in it is no id that a desktop made.
constexpr size_t maxStartupIdLength = 512;

::Window toWindow (void* nativeWindow)
{
    return (::Window) reinterpret_cast<std::uintptr_t> (nativeWindow);
}

bool isValidStartupId (const std::string& id)
{
    return ! id.empty() && id.size() <= maxStartupIdLength
           && std::none_of (id.begin(), id.end(), [] (char c) { return (unsigned char) c < 0x20 || c == 0x7f; });
}

// The launch's time, as launchers end the id: "..._TIME<server time>".
std::optional<Time> getStartupTime (const std::string& id)
{
    const auto at = id.rfind ("_TIME");

    if (at == std::string::npos)
        return std::nullopt;

    const auto digits = id.substr (at + 5);

    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;

    const auto time = std::stoull (digits);

    if (time == 0 || time > 0xffffffffull)
        return std::nullopt;

    return (Time) time;
}

struct PropertyMatch
{
    ::Window window;
    Atom atom;
};

Bool isPropertyChange (::Display*, XEvent* event, XPointer argument)
{
    const auto* match = reinterpret_cast<const PropertyMatch*> (argument);
    return event->type == PropertyNotify && event->xproperty.window == match->window
           && event->xproperty.atom == match->atom && event->xproperty.state == PropertyNewValue;
}

// The server's time now: the time stamp of a change to a property of the window, which JUCE's
// window asks to hear of. Taken from the queue by itself, so that JUCE's reader never sees it.
Time fetchServerTime (::Display* display, ::Window window)
{
    PropertyMatch match{ window, XInternAtom (display, "QRX_TIMESTAMP", False) };
    const unsigned char none = 0;
    XChangeProperty (display, window, match.atom, XA_INTEGER, 8, PropModeReplace, &none, 0);
    XSync (display, False);

    XEvent event{};
    const auto found = XCheckIfEvent (display, &event, isPropertyChange, reinterpret_cast<XPointer> (&match));
    XDeleteProperty (display, window, match.atom);
    return found ? event.xproperty.time : CurrentTime;
}

// Ends the launch's startup notification ("remove"), in the pieces of 20 bytes that the protocol
// sends its messages in.
void sendStartupRemove (::Display* display, ::Window window, const std::string& id)
{
    std::string message = "remove: ID=\"";

    for (const auto c : id)
    {
        if (c == '"' || c == '\\')
            message += '\\';

        message += c;
    }

    message += '"';
    message += '\0';

    const auto beginAtom = XInternAtom (display, "_NET_STARTUP_INFO_BEGIN", False);
    const auto moreAtom = XInternAtom (display, "_NET_STARTUP_INFO", False);
    const auto root = DefaultRootWindow (display);

    for (size_t at = 0; at < message.size(); at += 20)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = at == 0 ? beginAtom : moreAtom;
        event.xclient.format = 8;
        std::memcpy (event.xclient.data.b, message.data() + at, std::min<size_t> (20, message.size() - at));
        XSendEvent (display, root, False, PropertyChangeMask, &event);
    }
}
} // namespace

namespace
{
void (*displayLostHandler)() = nullptr;

void handleIoErrorExit (::Display*, void*)
{
    if (displayLostHandler != nullptr)
        displayLostHandler();

    // A handler that came back: the end Xlib would have made.
    _exit (1);
}
} // namespace

bool setDisplayLostHandler (void (*onLost)())
{
    auto* display = getJuceDisplay();

    if (display == nullptr)
        return false;

    displayLostHandler = onLost;
    XSetIOErrorExitHandler (display, handleIoErrorExit, nullptr);
    return true;
}

::Display* getJuceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool canOpenDisplay()
{
    // Before JUCE: a connection of its own, only to see that one can be made.
    if (auto* display = XOpenDisplay (nullptr))
    {
        XCloseDisplay (display);
        return true;
    }

    return false;
}

void setWindowEwmhName (void* nativeWindow, const char* utf8Title)
{
    auto* display = getJuceDisplay();

    if (display == nullptr || nativeWindow == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XChangeProperty (display, toWindow (nativeWindow), XInternAtom (display, "_NET_WM_NAME", False),
                     XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (utf8Title), (int) std::strlen (utf8Title));
}

bool isKeyHeldDown (HeldKey key)
{
    auto* display = getJuceDisplay();

    // Without an answer the key counts as held: a repeat must never press a button.
    if (display == nullptr)
        return true;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    char keymap[32] = {};
    XQueryKeymap (display, keymap);

    const auto isDown = [&] (KeySym keysym)
    {
        const auto code = XKeysymToKeycode (display, keysym);
        return code != 0 && (keymap[code >> 3] & (1 << (code & 7))) != 0;
    };

    return key == HeldKey::escape ? isDown (XK_Escape) : (isDown (XK_Return) || isDown (XK_KP_Enter));
}

void prepareActivation (void* nativeWindow, const std::string& startupId)
{
    auto* display = getJuceDisplay();

    if (display == nullptr || nativeWindow == nullptr)
        return;

    const auto window = toWindow (nativeWindow);
    const auto validId = isValidStartupId (startupId);

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto launchTime = validId ? getStartupTime (startupId) : std::nullopt;
    const long userTime = (long) (launchTime.has_value() ? *launchTime : fetchServerTime (display, window));

    if (userTime != CurrentTime)
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (&userTime), 1);

    if (validId)
    {
        XChangeProperty (display, window, XInternAtom (display, "_NET_STARTUP_ID", False),
                         XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (startupId.data()), (int) startupId.size());
        sendStartupRemove (display, window, startupId);
    }

    XFlush (display);
}

namespace
{
std::optional<long> getCardinal (Display* display, const char* name, long index)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;

    if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, name, False), index, 1, False,
                            XA_CARDINAL, &type, &format, &count, &left, &data)
            == Success
        && data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        value = reinterpret_cast<const long*> (data)[0];

    if (data != nullptr)
        XFree (data);

    return value;
}
} // namespace

std::optional<std::array<int, 4>> getWorkArea()
{
    auto* display = getJuceDisplay();

    if (display == nullptr)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto desktop = getCardinal (display, "_NET_CURRENT_DESKTOP", 0).value_or (0);
    std::array<int, 4> area{};

    for (long i = 0; i < 4; ++i)
    {
        const auto value = getCardinal (display, "_NET_WORKAREA", desktop * 4 + i);

        if (! value.has_value())
            return std::nullopt;

        area[(size_t) i] = (int) *value;
    }

    if (area[2] <= 0 || area[3] <= 0)
        return std::nullopt;

    return area;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiBus.h"

#include "Linux/Display.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <systemd/sd-bus.h>

namespace
{
// Also the name of the interface that GetAddress is called on.
constexpr const char* busService = "org.a11y.Bus";
constexpr const char* busPath = "/org/a11y/bus";

// The address that the desktop's launcher put on the root window, when there is one.
std::string rootWindowAddress()
{
    auto* display = getJuceDisplay();

    if (display == nullptr)
        return {};

    // True asks for an existing atom only: None means that no program has ever named this property
    // on the display.
    const Atom property = XInternAtom (display, "AT_SPI_BUS", True);

    if (property == None)
        return {};

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string address;

    // The length counts 32-bit units, so up to 4096 bytes are read. With format 8, the returned
    // count is in bytes. A property of another type leaves the address empty.
    if (XGetWindowProperty (display, DefaultRootWindow (display), property, 0, 1024, False, XA_STRING, &type, &format,
                            &count, &after, &data)
            == Success
        && type == XA_STRING && format == 8 && data != nullptr)
        address.assign (reinterpret_cast<const char*> (data), count);

    if (data != nullptr)
        XFree (data);

    return address;
}

short toPollEvents (int busEvents)
{
    // Reading is always watched, writing only while sd-bus asks for it. A descriptor that can be
    // written to would otherwise wake the loop without end.
    return (short) (POLLIN | ((busEvents & POLLOUT) != 0 ? POLLOUT : 0));
}
} // namespace

AtspiBus::~AtspiBus()
{
    finalize();
}

// Returns before anything is connected: onConnected comes later, from the event loop.
void AtspiBus::initialize (std::function<void (sd_bus*)> onConnected, std::function<void()> onDisconnected)
{
    m_onConnected = std::move (onConnected);
    m_onDisconnected = std::move (onDisconnected);

    if (sd_bus_open_user (&m_session) < 0)
    {
        m_session = nullptr;

        // A bus given by address alone is the client's own wish.
        if (const char* address = std::getenv ("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != 0)
        {
            m_isEnabled = true;
            connect (address);
        }

        return;
    }

    // Subscribed before the status is asked for, so that a change between the two is not missed.
    sd_bus_match_signal_async (m_session, &m_statusMatch, nullptr, busPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", onStatusChanged, nullptr, this);
    sd_bus_call_method_async (m_session, &m_statusCall, busService, busPath, "org.freedesktop.DBus.Properties",
                              "GetAll", onStatus, this, "s", "org.a11y.Status");
    watch (m_session, m_sessionFd, m_sessionEvents, [this] { processSession(); });
}

void AtspiBus::finalize()
{
    disconnect();
    closeSession();
}

int AtspiBus::onStatusChanged (sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const char* interface = nullptr;

    // Other interfaces on the same path send this signal too. Reading the name also moves the
    // message on to its dictionary of values, where readStatus starts.
    if (sd_bus_message_read (message, "s", &interface) >= 0 && std::strcmp (interface, "org.a11y.Status") == 0)
        static_cast<AtspiBus*> (userdata)->readStatus (message, true);

    return 0;
}

int AtspiBus::onStatus (sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& self = *static_cast<AtspiBus*> (userdata);
    self.m_statusCall = sd_bus_slot_unref (self.m_statusCall);

    // No launcher on this session: nobody is listening.
    if (! sd_bus_message_is_method_error (reply, nullptr))
        self.readStatus (reply, false);

    return 0;
}

// Takes both the full answer to GetAll and the signal, which lists just the properties that
// changed. The full answer therefore clears the flags first, while a signal leaves unnamed ones
// alone: if it only turns ScreenReaderEnabled off, a set m_isEnabled keeps the connection wanted.
void AtspiBus::readStatus (sd_bus_message* message, bool changesOnly)
{
    if (! changesOnly)
        m_isEnabled = m_screenReaderEnabled = false;

    if (sd_bus_message_enter_container (message, 'a', "{sv}") < 0)
        return;

    while (sd_bus_message_enter_container (message, 'e', "sv") > 0)
    {
        const char* name = nullptr;
        // An int, not a bool, because sd-bus stores a boolean as an int.
        int value = 0;

        // The second read fails when the variant holds something other than a boolean. Its value
        // is then skipped, since an entry can be left only once it has been read to its end.
        if (sd_bus_message_read (message, "s", &name) >= 0 && sd_bus_message_read (message, "v", "b", &value) >= 0)
        {
            if (std::strcmp (name, "IsEnabled") == 0)
                m_isEnabled = value != 0;
            else if (std::strcmp (name, "ScreenReaderEnabled") == 0)
                m_screenReaderEnabled = value != 0;
        }
        else
            sd_bus_message_skip (message, nullptr);

        sd_bus_message_exit_container (message);
    }

    sd_bus_message_exit_container (message);
    applyStatus();
}

void AtspiBus::applyStatus()
{
    const bool wanted = m_isEnabled || m_screenReaderEnabled;

    if (! wanted)
    {
        // Dropping the pending request keeps a late address from connecting after the status was
        // turned off.
        m_addressCall = sd_bus_slot_unref (m_addressCall);
        disconnect();
        return;
    }

    // A repeated status must not start a second connection or a second request.
    if (m_bus != nullptr || m_addressCall != nullptr)
        return;

    // The environment comes first, then the root window; the session bus is asked only when
    // neither gives an address.
    if (const char* address = std::getenv ("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != 0)
        connect (address);
    else if (const auto address = rootWindowAddress(); ! address.empty())
        connect (address);
    else
        sd_bus_call_method_async (m_session, &m_addressCall, busService, busPath, busService, "GetAddress", onAddress,
                                  this, "");
}

int AtspiBus::onAddress (sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& self = *static_cast<AtspiBus*> (userdata);
    self.m_addressCall = sd_bus_slot_unref (self.m_addressCall);
    const char* address = nullptr;

    // The address belongs to the reply; connect receives its own copy as a std::string.
    if (! sd_bus_message_is_method_error (reply, nullptr) && sd_bus_message_read (reply, "s", &address) >= 0
        && (self.m_isEnabled || self.m_screenReaderEnabled))
        self.connect (address);

    return 0;
}

void AtspiBus::connect (const std::string& address)
{
    if (m_bus != nullptr || address.empty())
        return;

    // The connection is ready once the bus has said hello: sd-bus tells it as a local signal, which
    // spares waiting for the unique name. A filter sees it; a match would first ask the bus.
    if (sd_bus_new (&m_bus) < 0 || sd_bus_set_address (m_bus, address.c_str()) < 0
        || sd_bus_set_bus_client (m_bus, 1) < 0 || sd_bus_set_connected_signal (m_bus, 1) < 0
        || sd_bus_add_filter (m_bus, &m_connectedFilter, onConnectedSignal, this) < 0 || sd_bus_start (m_bus) < 0)
    {
        // The chain stops at the first step that fails, so the filter or the bus may still be
        // null, which both calls accept. With m_bus null again, a later status can try anew.
        m_connectedFilter = sd_bus_slot_unref (m_connectedFilter);
        m_bus = sd_bus_close_unref (m_bus);
        return;
    }

    watch (m_bus, m_busFd, m_busEvents, [this] { processAccessibility(); });
}

int AtspiBus::onConnectedSignal (sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto& self = *static_cast<AtspiBus*> (userdata);

    // m_connected makes the callback run once for each connection.
    if (! self.m_connected && sd_bus_message_is_signal (message, "org.freedesktop.DBus.Local", "Connected") > 0)
    {
        self.m_connected = true;

        if (self.m_onConnected != nullptr)
            self.m_onConnected (self.m_bus);
    }

    // 0 lets sd-bus pass the message on to its other handlers.
    return 0;
}

void AtspiBus::disconnect()
{
    if (m_bus == nullptr)
        return;

    // Called while the bus is still open, so that the receiver can release its slots, and only if
    // onConnected was due before.
    if (m_connected && m_onDisconnected != nullptr)
        m_onDisconnected();

    m_connected = false;
    // Unregistered before the bus closes its descriptor. The -1 matters as well: a new connection
    // may get the same number, say 14, and watch would take it for registered already.
    juce::LinuxEventLoop::unregisterFdCallback (m_busFd);
    m_busFd = -1;
    m_connectedFilter = sd_bus_slot_unref (m_connectedFilter);
    m_bus = sd_bus_close_unref (m_bus);
}

void AtspiBus::closeSession()
{
    if (m_session == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (m_sessionFd);
    m_sessionFd = -1;
    m_statusMatch = sd_bus_slot_unref (m_statusMatch);
    m_statusCall = sd_bus_slot_unref (m_statusCall);
    m_addressCall = sd_bus_slot_unref (m_addressCall);
    m_session = sd_bus_close_unref (m_session);
}

void AtspiBus::processSession()
{
    int result = 0;

    // Each call handles at most one step. The loop runs until nothing is left, because messages
    // that sd-bus has already read into memory would not wake the poll again.
    while ((result = sd_bus_process (m_session, nullptr)) > 0)
    {
    }

    // A session bus that has gone takes the status with it; the accessibility bus stays as it is.
    if (result < 0)
    {
        closeSession();
        return;
    }

    // Processing may have queued or flushed output, which changes the events to wait for.
    watch (m_session, m_sessionFd, m_sessionEvents, [this] { processSession(); });
}

void AtspiBus::processAccessibility()
{
    int result = 0;

    // A handler run in here may end in disconnect, which sets m_bus to null, so the pointer is
    // tested before each round and again after the loop.
    while (m_bus != nullptr && (result = sd_bus_process (m_bus, nullptr)) > 0)
    {
    }

    if (m_bus == nullptr)
        return;

    // The connection is lost. The session bus is still watched, and its next status change can
    // connect again.
    if (result < 0)
    {
        disconnect();
        return;
    }

    watch (m_bus, m_busFd, m_busEvents, [this] { processAccessibility(); });
}

// To be called after sending outside processAccessibility: a message left in the queue needs the
// descriptor watched for writing too.
void AtspiBus::sent()
{
    if (m_bus != nullptr)
        watch (m_bus, m_busFd, m_busEvents, [this] { processAccessibility(); });
}

// fd and events refer to the members that record what is registered now, with -1 for nothing. For
// example, descriptor 12 watched for reading is registered anew once output is queued, as the
// wanted events then include POLLOUT; if nothing changed, the registration stays.
void AtspiBus::watch (sd_bus* bus, int& fd, short& events, std::function<void()> process)
{
    const int busFd = sd_bus_get_fd (bus);
    const int busEvents = sd_bus_get_events (bus);

    if (busFd < 0 || busEvents < 0)
        return;

    const auto wanted = toPollEvents (busEvents);

    if (fd == busFd && events == wanted)
        return;

    // JUCE's loop takes one set of events per descriptor, given when it is registered.
    if (fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (fd);

    fd = busFd;
    events = wanted;
    // The callback keeps its own copy of process, since the parameter ends with this call.
    juce::LinuxEventLoop::registerFdCallback (
        fd, [process] (int) { process(); }, wanted);
}

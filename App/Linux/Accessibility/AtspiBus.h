// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

/**
    The connection to the accessibility bus (AT-SPI2), held only while the session says that a client
    wants it: org.a11y.Status's IsEnabled or ScreenReaderEnabled, watched on the session bus.

    The bus's address comes from AT_SPI_BUS_ADDRESS, the root window's AT_SPI_BUS property, or
    org.a11y.Bus.GetAddress. Every D-Bus call is asynchronous and both connections' descriptors are in
    JUCE's message loop, so that nothing waits on another process: a client that hangs cannot hold up
    the window or the transfer. No timer runs; pending calls wait for their replies. Without a session
    bus or an accessibility bus it stays silent.

    All calls, and the callbacks, run on the message thread.
*/
class AtspiBus
{
public:
    AtspiBus() = default;
    ~AtspiBus();

    /** Starts watching. onConnected runs once the accessibility bus is connected and its unique name
        known; onDisconnected before the connection goes (when clients no longer want it, or it broke). */
    void initialize (std::function<void (sd_bus*)> onConnected, std::function<void()> onDisconnected);

    /** Closes both connections, after onDisconnected if the accessibility bus was connected. */
    void finalize();

    bool isConnected() const noexcept
    {
        return m_connected;
    }

    /** After messages were sent outside sd-bus's own callbacks: lets the loop wake when the socket can
        take what sd-bus still holds. */
    void sent();

private:
    static int onStatusChanged (sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onStatus (sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onAddress (sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onConnectedSignal (sd_bus_message* message, void* userdata, sd_bus_error* error);

    void readStatus (sd_bus_message* message, bool changesOnly);
    void applyStatus();
    void connect (const std::string& address);
    void disconnect();
    void closeSession();
    void processSession();
    void processAccessibility();
    void watch (sd_bus* bus, int& fd, short& events, std::function<void()> process);

    std::function<void (sd_bus*)> m_onConnected;
    std::function<void()> m_onDisconnected;
    sd_bus* m_session = nullptr;
    sd_bus_slot* m_statusMatch = nullptr;
    sd_bus_slot* m_statusCall = nullptr;
    sd_bus_slot* m_addressCall = nullptr;
    int m_sessionFd = -1;
    short m_sessionEvents = 0;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_connectedFilter = nullptr;
    int m_busFd = -1;
    short m_busEvents = 0;
    bool m_isEnabled = false;
    bool m_screenReaderEnabled = false;
    bool m_connected = false;

    AtspiBus (const AtspiBus&) = delete;
    AtspiBus& operator= (const AtspiBus&) = delete;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ControllerProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

/** What a virtual controller looks like on the USB, and how it answers the transfer. */
struct ControllerSpec
{
    int vendorId;
    int productId;
    int bcdVersion = 0x0100; // the USB device's bcdDevice; -1 leaves the attribute out
    int bus = 1;
    std::vector<int> ports{ 1 }; // the port path from the root hub: { 2, 3 } is 1-2.3
    int blockSize = 16;          // the block size announced after a start command
    int replyDelayMs = 0;        // every reply goes out this much later
    int restartVersion = -1;     // once USB, the last component, is complete, it restarts with this bcdDevice
    int restartDelayMs = 200;    // after its last reply

    ControllerSpec();

    /** A controller of a model by its model id (1 QRX-A7, 2 QRX-R5, 3 QRX-NOVA) with this build's IDs. */
    static ControllerSpec forModel (int model);

    /** "1-2.3" for bus 1, ports 2 and 3. */
    std::string location() const;
};

class VirtualTestbed;

/**
    One virtual QRX controller: a USB HID device with a hidraw node, whose output reports a
    ControllerProtocol answers. It checks the index and the CRC of every record and keeps what it
    received of each component.

    Its methods may be called on any thread; its answers come from umockdev's handler thread.
*/
class VirtualController
{
public:
    using Component = ControllerProtocol::Component;

    const ControllerSpec& getSpec() const noexcept
    {
        return m_spec;
    }

    /** The hidraw node of the current plug-in, e.g. "/dev/hidraw0". */
    std::string getDevnode() const;
    bool isPlugged() const;

    /** Adds a misbehaviour; see Fault. */
    void addFault (int reportNumber, Fault fault);
    void setReplyDelay (int milliseconds);

    /** Queues an input report of any length (0 to 4096 bytes), as if the controller sent it. */
    void sendInput (const std::vector<uint8_t>& report);

    /** The reports queued for the host on the current plug-in that it has not read yet. */
    int getQueuedInputCount() const;

    /** Every write as the host made it, report number included, and every output report as the
        controller received it (the report number 0 dropped). */
    std::vector<std::vector<uint8_t>> getWrites() const;
    std::vector<std::vector<uint8_t>> getReports() const;
    int getReportCount() const;

    /** Records with a wrong index or CRC, and reports that fit nowhere in the protocol. */
    int getErrorCount() const;

    /** Component 1 (MAIN) or 2 (USB). */
    Component getComponent (int component) const;

    /** One line that sums up what arrived, for logs. */
    std::string describe() const;

private:
    friend class VirtualTestbed;
    struct Session;

    VirtualController (VirtualTestbed& testbed, const ControllerSpec& spec, int number);

    /** Answers one output report; how long its write is held before it fails, 0 for at once. */
    int handleReport (Session& session, const std::vector<uint8_t>& report);

    VirtualTestbed& m_testbed;
    ControllerSpec m_spec;
    const int m_number;
    Session* m_session = nullptr;     // the current plug-in; null while unplugged
    Session* m_lastSession = nullptr; // the current or the last plug-in

    ControllerProtocol m_protocol;
    std::vector<std::vector<uint8_t>> m_writes;
    bool m_restarting = false;
};

/**
    A umockdev testbed with any number of virtual controllers. The process that owns it, and any
    child that looks at it, run with LD_PRELOAD=libumockdev-preload.so.0: umockdev sends hot-plug
    events only from inside its mock environment.

    One per process. Its methods may be called on any thread.
*/
class VirtualTestbed
{
public:
    /** Whether this process runs with umockdev's preload library, without touching /sys. */
    static bool isPreloaded();

    VirtualTestbed();
    ~VirtualTestbed();

    /** Plugs in a controller; null when its location is taken. */
    VirtualController* attach (const ControllerSpec& spec);

    /** Unplugs a controller (its node then reports an error to poll() and fails reads and
        writes), or plugs it in again under a new node name. Unannounced, no udev event tells of
        the unplug, as where udevd does not run or its events were lost; announceUnplug sends the
        events later. */
    void unplug (VirtualController& controller, bool announced = true);
    void replug (VirtualController& controller);
    void announceUnplug (VirtualController& controller);

    /** Sends a "change" event for the controller's hidraw node, as udev does when it applies its
        rules again (udevadm trigger). */
    void announceChange (VirtualController& controller);

    /** Plugs in a controller that was unplugged. */
    void plug (VirtualController& controller);

    const std::vector<std::unique_ptr<VirtualController>>& getControllers() const noexcept
    {
        return m_controllers;
    }

    /** The testbed's directory (UMOCKDEV_DIR). */
    std::string getRootDir() const;

    /** Waits until a process has a udev monitor on the testbed (events before that are lost). */
    bool waitForMonitor (int timeoutMs) const;

private:
    friend class VirtualController;
    using Session = VirtualController::Session;

    void plugLocked (VirtualController& controller);
    void unplugLocked (VirtualController& controller, bool announced);
    void announceUnplugLocked (Session& session);
    void removeLocked (Session& session, bool withEvents);
    void runLater (int delayMs, std::function<void()> action);
    void runActions();

    Session* findSessionLocked (void* handler) const;
    static int handleWrite (void* handler, void* client, void* testbed);
    static int handleRead (void* handler, void* client, void* testbed);

    mutable std::recursive_mutex m_lock;
    UMockdevTestbed* m_testbed = nullptr;
    std::vector<std::unique_ptr<VirtualController>> m_controllers;
    std::vector<std::unique_ptr<Session>> m_sessions;
    int m_nextNode = 0;

    // Replies that wait and unplugs that must not run on umockdev's thread run on this one.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_actions;
    std::condition_variable_any m_actionsChanged;
    bool m_stopping = false;
    std::thread m_actionThread;

    VirtualTestbed (const VirtualTestbed&) = delete;
    VirtualTestbed& operator= (const VirtualTestbed&) = delete;
};

/** CRC-16/XMODEM, as the records carry it. */
inline uint16_t virtualControllerCrc (const uint8_t* data, size_t length)
{
    return ControllerProtocol::crc (data, length);
}

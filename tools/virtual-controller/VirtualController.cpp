// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualController.h"

#include "HidDeviceIds.h"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <sstream>
#include <unistd.h>

namespace
{
constexpr size_t maxInputSize = 4096;
constexpr uint8_t pendingMark = 1;

std::string hex4 (int value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04x", value & 0xFFFF);
    return text;
}
} // namespace

#if defined(__SANITIZE_THREAD__)
// For ThreadSanitizer in every process that holds a testbed. umockdev's handler thread and the
// testbed's calls share strings, sockets and signal handlers that umockdev and GLib's libraries
// (used by nothing else here) hand between threads out of its sight. umockdev also runs libudev on
// the testbed's threads to send uevents, where libudev fills a process-wide random buffer without
// a lock; the program uses libudev on its message thread only. What these libraries do is ignored
// rather than reported and suppressed: ThreadSanitizer symbolizes a report before it looks at the
// suppressions, and its first symbolization can deadlock against a dlopen (see HidRaceTest.cpp).
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libumockdev.so.0\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libudev.so.1\n";
}
#endif

//==============================================================================
ControllerSpec::ControllerSpec()
    : vendorId (QRX_USB_VENDOR_ID)
    , productId (QRX_USB_PRODUCT_ID_A7)
{
}

ControllerSpec ControllerSpec::forModel (int model)
{
    ControllerSpec spec;
    const int products[] = { 0, QRX_USB_PRODUCT_ID_A7, QRX_USB_PRODUCT_ID_R5, QRX_USB_PRODUCT_ID_NOVA };
    spec.productId = model >= 0 && model <= 3 ? products[model] : 0;
    return spec;
}

std::string ControllerSpec::location() const
{
    std::string text = std::to_string (bus) + "-";

    for (size_t i = 0; i < ports.size(); ++i)
        text += (i == 0 ? "" : ".") + std::to_string (ports[i]);

    return text;
}

//==============================================================================
// One plug-in of a controller: its sysfs devices, its hidraw node and the reports queued for
// the host. A replugged controller gets a new one; the old one stays, gone, until the testbed ends.
struct VirtualController::Session
{
    VirtualController* controller = nullptr;
    std::vector<std::string> syspaths; // parents first
    std::string devnode;
    int ptyMaster = -1;
    UMockdevIoctlBase* handler = nullptr;
    bool gone = false;
    bool removed = false; // its "remove" events sent and its sysfs entries gone

    // The host's fd is a PTY that poll() sees: one byte sits in it while reports are queued.
    std::deque<std::vector<uint8_t>> queue;
    bool marked = false;

    void push (std::vector<uint8_t> report)
    {
        if (gone)
            return;

        queue.push_back (std::move (report));
        mark();
    }

    void mark()
    {
        if (marked || queue.empty())
            return;

        marked = write (ptyMaster, &pendingMark, 1) == 1;
    }
};

VirtualController::VirtualController (VirtualTestbed& testbed, const ControllerSpec& spec, int number)
    : m_testbed (testbed)
    , m_spec (spec)
    , m_number (number)
    , m_protocol (spec.blockSize, spec.replyDelayMs)
{
}

std::string VirtualController::getDevnode() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_session != nullptr ? m_session->devnode : std::string();
}

bool VirtualController::isPlugged() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_session != nullptr;
}

void VirtualController::addFault (int reportNumber, Fault fault)
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    m_protocol.addFault (reportNumber, std::move (fault));
}

void VirtualController::setReplyDelay (int milliseconds)
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    m_spec.replyDelayMs = milliseconds;
    m_protocol.setReplyDelay (milliseconds);
}

void VirtualController::sendInput (const std::vector<uint8_t>& report)
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);

    if (m_session != nullptr && report.size() <= maxInputSize)
        m_session->push (report);
}

int VirtualController::getQueuedInputCount() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_session != nullptr ? (int) m_session->queue.size() : 0;
}

std::vector<std::vector<uint8_t>> VirtualController::getWrites() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_writes;
}

std::vector<std::vector<uint8_t>> VirtualController::getReports() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_protocol.getReports();
}

int VirtualController::getReportCount() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return (int) m_protocol.getReports().size();
}

int VirtualController::getErrorCount() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_protocol.getErrorCount();
}

VirtualController::Component VirtualController::getComponent (int component) const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    return m_protocol.getComponent (component);
}

std::string VirtualController::describe() const
{
    const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
    std::ostringstream text;
    text << "controller " << m_number << " (" << hex4 (m_spec.vendorId) << ":" << hex4 (m_spec.productId) << " at "
         << m_spec.location() << "): " << m_protocol.describe();
    return text.str();
}

int VirtualController::handleReport (Session& session, const std::vector<uint8_t>& report)
{
    auto response = m_protocol.handleReport (report);

    for (auto& input : response.inputs)
        session.push (std::move (input));

    if (response.stallMs > 0)
        return response.stallMs;

    if (response.disconnect)
    {
        // Not on umockdev's thread, which is inside this write.
        const auto kind = *response.disconnect;
        m_testbed.runLater (0,
                            [this, kind]
                            {
                                if (kind == Fault::replug)
                                    m_testbed.replug (*this);
                                else
                                    m_testbed.unplug (*this, kind == Fault::unplug);
                            });
        return 0;
    }

    for (auto& reply : response.replies)
    {
        if (response.replyDelayMs <= 0)
        {
            session.push (std::move (reply));
            continue;
        }

        auto* target = &session;
        m_testbed.runLater (response.replyDelayMs, [target, reply] { target->push (reply); });
    }

    // New firmware runs after a restart: the controller leaves the USB and comes back with it.
    if (m_spec.restartVersion >= 0 && ! m_restarting && m_protocol.getComponent (2).complete)
    {
        m_restarting = true;
        m_testbed.runLater (response.replyDelayMs + m_spec.restartDelayMs,
                            [this]
                            {
                                const std::lock_guard<std::recursive_mutex> lock (m_testbed.m_lock);
                                m_testbed.unplugLocked (*this, true);
                                m_spec.bcdVersion = m_spec.restartVersion;
                                m_testbed.plugLocked (*this);
                            });
    }

    return 0;
}

//==============================================================================
bool VirtualTestbed::isPreloaded()
{
    // Asking umockdev itself before a testbed exists would make it answer "no" for good.
    void* library = dlopen ("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);

    if (library == nullptr)
        return false;

    dlclose (library);
    return true;
}

VirtualTestbed::VirtualTestbed()
    : m_testbed (umockdev_testbed_new())
{
    m_actionThread = std::thread ([this] { runActions(); });
}

VirtualTestbed::~VirtualTestbed()
{
    {
        const std::lock_guard<std::recursive_mutex> lock (m_lock);
        m_stopping = true;
    }

    m_actionsChanged.notify_all();
    m_actionThread.join();

    // Without the lock: a handler may be waiting for it, and detaching waits for the handler.
    for (auto& session : m_sessions)
    {
        umockdev_testbed_detach_ioctl (m_testbed, session->devnode.c_str(), nullptr);
        g_object_unref (session->handler);
    }

    g_object_unref (m_testbed);
}

VirtualController* VirtualTestbed::attach (const ControllerSpec& spec)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);

    for (const auto& controller : m_controllers)
        if (controller->m_spec.location() == spec.location())
            return nullptr;

    m_controllers.push_back (
        std::unique_ptr<VirtualController> (new VirtualController (*this, spec, (int) m_controllers.size() + 1)));
    auto& controller = *m_controllers.back();
    plugLocked (controller);
    return controller.m_session != nullptr ? &controller : nullptr;
}

void VirtualTestbed::plug (VirtualController& controller)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);

    if (controller.m_session == nullptr)
        plugLocked (controller);
}

void VirtualTestbed::unplug (VirtualController& controller, bool announced)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);
    unplugLocked (controller, announced);
}

void VirtualTestbed::replug (VirtualController& controller)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);
    unplugLocked (controller, true);
    plugLocked (controller);
}

void VirtualTestbed::announceUnplug (VirtualController& controller)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);

    if (controller.m_lastSession != nullptr && controller.m_lastSession->gone)
        announceUnplugLocked (*controller.m_lastSession);
}

void VirtualTestbed::announceChange (VirtualController& controller)
{
    const std::lock_guard<std::recursive_mutex> lock (m_lock);

    if (controller.m_session != nullptr)
        umockdev_testbed_uevent (m_testbed, controller.m_session->syspaths.back().c_str(), "change");
}

void VirtualTestbed::plugLocked (VirtualController& controller)
{
    // An unplug that udev never announced has still left sysfs.
    if (controller.m_lastSession != nullptr)
        removeLocked (*controller.m_lastSession, false);

    const auto& spec = controller.m_spec;
    const int node = m_nextNode++;
    const std::string name = "hidraw" + std::to_string (node);
    const std::string location = spec.location();
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string (spec.bus) + "/" + location;
    const std::string interface = usb + "/" + location + ":1.0";
    char hidName[32];
    std::snprintf (hidName, sizeof (hidName), "0003:%04X:%04X.%04X", spec.vendorId & 0xFFFF, spec.productId & 0xFFFF,
                   (node + 1) & 0xFFFF);
    const std::string hid = interface + "/" + hidName;
    const std::string hidraw = hid + "/hidraw/" + name;

    auto session = std::make_unique<Session>();
    session->controller = &controller;
    session->syspaths = { "/sys" + usb, "/sys" + interface, "/sys" + hid, "/sys" + hidraw };
    session->devnode = "/dev/" + name;

    // The handler must be there before the "add" event, or a host in another process could open
    // the node first and talk to a plain PTY.
    session->handler = umockdev_ioctl_base_new();
    // The handlers get the testbed, which is older than umockdev's thread, and look up the session
    // under the lock: umockdev hands the pointer to its thread in a way ThreadSanitizer cannot see.
    g_signal_connect (session->handler, "handle-write", G_CALLBACK (handleWrite), this);
    g_signal_connect (session->handler, "handle-read", G_CALLBACK (handleRead), this);

    if (! umockdev_testbed_attach_ioctl (m_testbed, session->devnode.c_str(), session->handler, nullptr))
    {
        g_object_unref (session->handler);
        return;
    }

    std::ostringstream text;
    text << "P: " << usb << "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=" << spec.bus
         << "\nE: PRODUCT=" << std::hex << spec.vendorId << "/" << spec.productId << "/"
         << std::max (spec.bcdVersion, 0) << std::dec << "\nA: idVendor=" << hex4 (spec.vendorId)
         << "\nA: idProduct=" << hex4 (spec.productId);

    if (spec.bcdVersion >= 0)
        text << "\nA: bcdDevice=" << hex4 (spec.bcdVersion);

    text << "\nA: busnum=" << spec.bus << "\nA: devpath=" << location.substr (location.find ('-') + 1)
         << "\nA: manufacturer=QRX\nA: product=QRX virtual controller\n\n";
    text << "P: " << interface << "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=3/0/0\n\n";
    text << "P: " << hid << "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" << hex4 (spec.vendorId) << ":0000"
         << hex4 (spec.productId) << "\nE: HID_NAME=QRX virtual controller\n\n";
    text << "P: " << hidraw << "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" << name << "\nE: MAJOR=240\nE: MINOR=" << node
         << "\nA: dev=240:" << node << "\nN: " << name << "\n";

    if (! umockdev_testbed_add_from_string (m_testbed, text.str().c_str(), nullptr))
    {
        umockdev_testbed_detach_ioctl (m_testbed, session->devnode.c_str(), nullptr);
        g_object_unref (session->handler);
        return;
    }

    session->ptyMaster = umockdev_testbed_get_dev_fd (m_testbed, session->devnode.c_str());
    controller.m_session = session.get();
    controller.m_lastSession = session.get();
    m_sessions.push_back (std::move (session));
}

void VirtualTestbed::unplugLocked (VirtualController& controller, bool announced)
{
    auto* session = controller.m_session;

    if (session == nullptr)
        return;

    controller.m_session = nullptr;
    session->gone = true;

    // hidraw wakes its readers on a disconnect. The reports that came before it can still be read;
    // then every read fails, and every poll() reports an error: the mark stays in the PTY, as
    // reads no longer take it.
    if (! session->marked)
        session->marked = write (session->ptyMaster, &pendingMark, 1) == 1;

    // The kernel removes the node at once, whether or not udev tells of it later.
    if (announced)
        announceUnplugLocked (*session);
    else
        unlink ((getRootDir() + session->devnode).c_str());
}

void VirtualTestbed::announceUnplugLocked (Session& session)
{
    removeLocked (session, true);
}

void VirtualTestbed::removeLocked (Session& session, bool withEvents)
{
    if (session.removed)
        return;

    session.removed = true;

    // Older umockdev removes a device without an event: send them, children first, then remove.
    // Newer umockdev sends each one itself; a second burst would overflow its uevent socket.
    if (withEvents && ! QRX_UMOCKDEV_REMOVE_SENDS_UEVENT)
        for (auto iter = session.syspaths.rbegin(); iter != session.syspaths.rend(); ++iter)
            umockdev_testbed_uevent (m_testbed, iter->c_str(), "remove");

    for (auto iter = session.syspaths.rbegin(); iter != session.syspaths.rend(); ++iter)
        umockdev_testbed_remove_device (m_testbed, iter->c_str());
}

VirtualController::Session* VirtualTestbed::findSessionLocked (void* handler) const
{
    for (const auto& session : m_sessions)
        if (session->handler == handler)
            return session.get();

    return nullptr;
}

std::string VirtualTestbed::getRootDir() const
{
    gchar* root = umockdev_testbed_get_root_dir (m_testbed);
    std::string text (root);
    g_free (root);
    return text;
}

bool VirtualTestbed::waitForMonitor (int timeoutMs) const
{
    const auto root = getRootDir();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (DIR* directory = opendir (root.c_str()))
        {
            bool found = false;

            while (auto* entry = readdir (directory))
                found = found || std::string (entry->d_name).rfind ("event", 0) == 0;

            closedir (directory);

            if (found)
                return true;
        }

        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void VirtualTestbed::runLater (int delayMs, std::function<void()> action)
{
    {
        const std::lock_guard<std::recursive_mutex> lock (m_lock);
        m_actions.emplace (std::chrono::steady_clock::now() + std::chrono::milliseconds (delayMs), std::move (action));
    }

    m_actionsChanged.notify_all();
}

void VirtualTestbed::runActions()
{
    std::unique_lock<std::recursive_mutex> lock (m_lock);

    while (! m_stopping)
    {
        if (m_actions.empty())
        {
            m_actionsChanged.wait (lock);
            continue;
        }

        const auto due = m_actions.begin()->first;

        if (std::chrono::steady_clock::now() < due)
        {
            m_actionsChanged.wait_until (lock, due);
            continue;
        }

        auto action = std::move (m_actions.begin()->second);
        m_actions.erase (m_actions.begin());
        action();
    }
}

int VirtualTestbed::handleWrite (void* handler, void* clientPointer, void* testbedPointer)
{
    auto* client = static_cast<UMockdevIoctlClient*> (clientPointer);
    auto& testbed = *static_cast<VirtualTestbed*> (testbedPointer);
    const std::lock_guard<std::recursive_mutex> lock (testbed.m_lock);
    auto* session = testbed.findSessionLocked (handler);

    if (session == nullptr || session->gone)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }

    auto* argument = umockdev_ioctl_client_get_arg (client);
    const std::vector<uint8_t> bytes (argument->data, argument->data + std::max (argument->data_len, 0));

    // As the kernel does for a device without numbered reports: a first byte of 0 is the report
    // number and is not sent.
    auto& controller = *session->controller;
    controller.m_writes.push_back (bytes);
    const bool numbered = ! bytes.empty() && bytes[0] == 0;
    const int stallMs =
        controller.handleReport (*session, std::vector<uint8_t> (bytes.begin() + (numbered ? 1 : 0), bytes.end()));

    if (stallMs > 0)
    {
        // Completed later on the action thread, so that umockdev's thread goes on serving the other
        // nodes; a testbed that ends first drops the write unanswered, with its process gone.
        const std::shared_ptr<UMockdevIoctlClient> held (static_cast<UMockdevIoctlClient*> (g_object_ref (client)),
                                                         [] (UMockdevIoctlClient* c) { g_object_unref (c); });
        testbed.runLater (stallMs, [held] { umockdev_ioctl_client_complete (held.get(), -1, ETIMEDOUT); });
        return TRUE;
    }

    umockdev_ioctl_client_complete (client, (glong) bytes.size(), 0);
    return TRUE;
}

int VirtualTestbed::handleRead (void* handler, void* clientPointer, void* testbedPointer)
{
    auto* client = static_cast<UMockdevIoctlClient*> (clientPointer);
    auto& testbed = *static_cast<VirtualTestbed*> (testbedPointer);
    const std::lock_guard<std::recursive_mutex> lock (testbed.m_lock);
    auto* session = testbed.findSessionLocked (handler);

    if (session == nullptr || (session->gone && session->queue.empty()))
    {
        umockdev_ioctl_client_complete (client, -1, EIO);
        return TRUE;
    }

    if (session->queue.empty())
    {
        umockdev_ioctl_client_complete (client, -1, EAGAIN);
        return TRUE;
    }

    // Take the mark out of the PTY on the host's side, then hand over one report, truncated to
    // the host's buffer as hidraw does.
    if (session->marked && ! session->gone)
    {
        int error = 0;
        umockdev_ioctl_client_execute (client, &error, nullptr);
        session->marked = false;
    }

    const auto report = std::move (session->queue.front());
    session->queue.pop_front();

    // Fetched after umockdev_ioctl_client_execute, which replaces it.
    auto* argument = umockdev_ioctl_client_get_arg (client);
    const size_t count = std::min (report.size(), (size_t) std::max (argument->data_len, 0));
    std::copy (report.begin(), report.begin() + (long) count, argument->data);
    umockdev_ioctl_client_complete (client, (glong) count, 0);

    session->mark();
    return TRUE;
}

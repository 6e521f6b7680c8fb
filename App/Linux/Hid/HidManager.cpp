// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidManager.h"

#include "HidDevice.h"

#include <juce_events/juce_events.h>

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
// Managers from create to release. Never freed, so that nothing runs at exit after JUCE has gone.
std::map<HidManagerObject*, std::shared_ptr<HidManagerObject>>& registry()
{
    static auto* managers = new std::map<HidManagerObject*, std::shared_ptr<HidManagerObject>>();
    return *managers;
}
} // namespace

IOHIDManagerRef HidManagerObject::create()
{
    std::shared_ptr<HidManagerObject> manager (new HidManagerObject());
    manager->m_udev = udev_new();

    if (manager->m_udev == nullptr)
        return nullptr;

    manager->watch();

    auto* ref = manager.get();
    registry()[ref] = std::move (manager);
    return ref;
}

void HidManagerObject::watch()
{
    // Said once a process: a manager made again meets the same system.
    static bool said = false;

    // Events from the "udev" source come after the rules have run, so the node's access rights are set.
    m_monitor = udev_monitor_new_from_netlink (m_udev, "udev");

    if (m_monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype (m_monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving (m_monitor) < 0)
    {
        const int error = errno;

        if (m_monitor != nullptr)
            m_monitor = udev_monitor_unref (m_monitor);

        if (! std::exchange (said, true))
            std::fprintf (stderr, "QRX HID: cannot watch for controllers plugged in later: %s\n",
                          std::strerror (error));

        return;
    }

    // The monitor works without udevd too, but then nothing ever sends it an event.
    auto* queue = udev_queue_new (m_udev);
    const bool udevdRunning = queue != nullptr && udev_queue_get_udev_is_active (queue) != 0;

    if (queue != nullptr)
        udev_queue_unref (queue);

    if (! udevdRunning && ! std::exchange (said, true))
        std::fputs ("QRX HID: udev is not running (no /run/udev/control): a controller plugged in later will not be "
                    "seen\n",
                    stderr);
}

void HidManagerObject::release (IOHIDManagerRef manager)
{
    auto& managers = registry();
    const auto iter = managers.find (manager);

    if (iter == managers.end())
        return;

    // A notification of this manager that is running now keeps its own reference.
    const auto owner = iter->second;
    managers.erase (iter);
    owner->close();
}

HidManagerObject::~HidManagerObject()
{
    close();
}

void HidManagerObject::close()
{
    m_closed = true;
    m_matchingCallback = nullptr;
    m_matchingContext = nullptr;

    if (m_watching)
    {
        juce::LinuxEventLoop::unregisterFdCallback (udev_monitor_get_fd (m_monitor));
        m_watching = false;
    }

    // Devices may still be held by the kit's snapshot; they stop their notifications here.
    for (auto& [syspath, device] : m_devices)
    {
        device->unschedule();
        device->close();
    }

    for (auto& device : m_retired)
    {
        device->unschedule();
        device->close();
    }

    m_devices.clear();
    m_retired.clear();

    if (m_monitor != nullptr)
        m_monitor = udev_monitor_unref (m_monitor);

    if (m_udev != nullptr)
        m_udev = udev_unref (m_udev);
}

bool HidManagerObject::open()
{
    if (m_closed)
        return false;

    auto* enumerate = udev_enumerate_new (m_udev);

    if (enumerate == nullptr)
        return false;

    const bool listed =
        udev_enumerate_add_match_subsystem (enumerate, "hidraw") >= 0 && udev_enumerate_scan_devices (enumerate) >= 0;

    if (listed)
    {
        udev_list_entry* entry;

        udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumerate))
        {
            if (auto* device = udev_device_new_from_syspath (m_udev, udev_list_entry_get_name (entry)))
            {
                addDevice (device, true);
                udev_device_unref (device);
            }
        }
    }

    udev_enumerate_unref (enumerate);
    return listed;
}

std::vector<std::shared_ptr<HidDeviceObject>> HidManagerObject::copyDevices() const
{
    std::vector<std::shared_ptr<HidDeviceObject>> devices;

    for (const auto& [syspath, device] : m_devices)
        devices.push_back (device);

    return devices;
}

void HidManagerObject::registerDeviceMatchingCallback (IOHIDDeviceCallback callback, void* context)
{
    if (m_closed)
        return;

    m_matchingCallback = callback;
    m_matchingContext = callback != nullptr ? context : nullptr;
    postPendingMatches();
}

void HidManagerObject::schedule()
{
    if (m_closed || m_scheduled)
        return;

    m_scheduled = true;

    if (m_monitor != nullptr)
    {
        m_watching = true;

        std::weak_ptr<HidManagerObject> weak = shared_from_this();
        juce::LinuxEventLoop::registerFdCallback (udev_monitor_get_fd (m_monitor),
                                                  [weak] (int)
                                                  {
                                                      if (auto manager = weak.lock())
                                                          manager->handleMonitor();
                                                  });
    }

    postPendingMatches();
}

void HidManagerObject::handleMonitor()
{
    // A notification may release this manager: stop at once when it has.
    while (! m_closed)
    {
        auto* device = udev_monitor_receive_device (m_monitor);

        if (device == nullptr)
            return;

        const char* action = udev_device_get_action (device);
        const char* syspath = udev_device_get_syspath (device);

        if (action != nullptr && syspath != nullptr)
        {
            if (std::strcmp (action, "add") == 0)
                addDevice (device, true);
            else if (std::strcmp (action, "change") == 0)
                addDevice (device, false);
            else if (std::strcmp (action, "remove") == 0)
                removeDevice (syspath);
        }

        udev_device_unref (device);
    }
}

void HidManagerObject::addDevice (udev_device* udevDevice, bool added)
{
    const char* syspath = udev_device_get_syspath (udevDevice);

    if (syspath == nullptr)
        return;

    const auto known = m_devices.find (syspath);

    if (known != m_devices.end() && ! known->second->isGone())
    {
        // udev's word on a device that could not be opened may mean that its access rights have
        // changed: it is offered again, so that it can be taken now.
        if (! known->second->isOpen())
            notifyMatching (known->second);

        return;
    }

    // A device whose node failed is new again only when udev adds it.
    if (known != m_devices.end())
    {
        if (! added)
            return;

        removeDevice (syspath);
    }

    auto device = HidDeviceObject::create (udevDevice);

    if (device == nullptr)
        return;

    m_devices[syspath] = device;
    notifyMatching (device);
}

void HidManagerObject::notifyMatching (const std::shared_ptr<HidDeviceObject>& device)
{
    if (m_scheduled && m_matchingCallback != nullptr)
    {
        device->setMatchNotified();
        m_matchingCallback (m_matchingContext, kIOReturnSuccess, this, device.get());
    }
}

void HidManagerObject::removeDevice (const std::string& syspath)
{
    const auto iter = m_devices.find (syspath);

    if (iter == m_devices.end())
        return;

    const auto device = iter->second;
    m_devices.erase (iter);

    if (device->wasEverScheduled())
        m_retired.push_back (device);

    device->handleRemoval();
}

void HidManagerObject::postPendingMatches()
{
    if (! m_scheduled || m_matchingCallback == nullptr || m_deliveryPosted)
        return;

    // The devices attached before the callback was registered are notified from the loop, as
    // every other notification is.
    m_deliveryPosted = true;
    std::weak_ptr<HidManagerObject> weak = shared_from_this();
    juce::MessageManager::callAsync (
        [weak]
        {
            if (auto manager = weak.lock())
                manager->deliverPendingMatches();
        });
}

void HidManagerObject::deliverPendingMatches()
{
    m_deliveryPosted = false;

    std::vector<std::shared_ptr<HidDeviceObject>> pending;

    for (const auto& [syspath, device] : m_devices)
        if (! device->isMatchNotified())
            pending.push_back (device);

    std::stable_sort (pending.begin(), pending.end(),
                      [] (const auto& a, const auto& b) { return a->getLocationID() < b->getLocationID(); });

    for (const auto& device : pending)
    {
        // Each callback may register another callback, release the manager or see a device go.
        if (m_closed || ! m_scheduled || m_matchingCallback == nullptr)
            return;

        if (device->isMatchNotified() || m_devices.count (device->getSyspath()) == 0)
            continue;

        device->setMatchNotified();
        m_matchingCallback (m_matchingContext, kIOReturnSuccess, this, device.get());
    }
}

bool isMessageLoopInDefaultMode (CFRunLoopRef runLoop, CFStringRef runLoopMode)
{
    return runLoop != nullptr && runLoop->isMessageLoop() && runLoopMode != nullptr
           && std::strcmp (runLoopMode, kCFRunLoopDefaultMode) == 0;
}

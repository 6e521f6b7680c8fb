// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidManager.h"

#include "HidDevice.h"

#include <juce_events/juce_events.h>

#include <libudev.h>

#include <algorithm>
#include <cstring>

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

    // Events from the "udev" source come after the rules have run, so the node's access rights are set.
    manager->m_monitor = udev_monitor_new_from_netlink (manager->m_udev, "udev");

    if (manager->m_monitor == nullptr
        || udev_monitor_filter_add_match_subsystem_devtype (manager->m_monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving (manager->m_monitor) < 0)
        return nullptr;

    auto* ref = manager.get();
    registry()[ref] = std::move (manager);
    return ref;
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
        device->unschedule();

    for (auto& device : m_retired)
        device->unschedule();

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
                addDevice (device);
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
    m_watching = true;

    std::weak_ptr<HidManagerObject> weak = shared_from_this();
    juce::LinuxEventLoop::registerFdCallback (udev_monitor_get_fd (m_monitor),
                                              [weak] (int)
                                              {
                                                  if (auto manager = weak.lock())
                                                      manager->handleMonitor();
                                              });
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
                addDevice (device);
            else if (std::strcmp (action, "remove") == 0)
                removeDevice (syspath);
        }

        udev_device_unref (device);
    }
}

void HidManagerObject::addDevice (udev_device* udevDevice)
{
    const char* syspath = udev_device_get_syspath (udevDevice);

    if (syspath == nullptr || m_devices.count (syspath) != 0)
        return;

    auto device = HidDeviceObject::create (udevDevice);

    if (device == nullptr)
        return;

    m_devices[syspath] = device;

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

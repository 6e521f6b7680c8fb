// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HidKit.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct udev;
struct udev_device;
struct udev_monitor;

class HidDeviceObject;

/**
    The HID manager on Linux: the hidraw devices that udev lists, kept up to date by a udev monitor,
    and the matching notification for them. Each manager belongs to a process-wide registry from
    create until CFRelease. Everything runs on the message thread.

    A device that has been scheduled stays allocated after it has gone, until the manager is
    released: HidUtil borrows the device reference, and a send on another thread may still use it.
*/
class HidManagerObject : public std::enable_shared_from_this<HidManagerObject>
{
public:
    /** A new manager for hidraw devices, or null when udev is not available. It watches for devices
        that come and go when it can; when it cannot, or when udevd does not run, it says so once on
        standard error, and still lists the devices attached. */
    static IOHIDManagerRef create();

    /** Stops the manager and drops it from the registry; it is freed once no notification of its
        own is running. */
    static void release (IOHIDManagerRef manager);

    ~HidManagerObject();

    /** Lists the hidraw devices attached now; false when they cannot be listed. */
    bool open();

    /** The devices attached now, in no particular order. */
    std::vector<std::shared_ptr<HidDeviceObject>> copyDevices() const;

    void registerDeviceMatchingCallback (IOHIDDeviceCallback callback, void* context);
    void schedule();

private:
    HidManagerObject() = default;

    void watch();
    void close();
    void handleMonitor();
    void addDevice (udev_device* device, bool added);
    void notifyMatching (const std::shared_ptr<HidDeviceObject>& device);
    void removeDevice (const std::string& syspath);
    void postPendingMatches();
    void deliverPendingMatches();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    bool m_scheduled = false;
    bool m_watching = false;
    bool m_deliveryPosted = false;
    bool m_closed = false;

    IOHIDDeviceCallback m_matchingCallback = nullptr;
    void* m_matchingContext = nullptr;

    std::map<std::string, std::shared_ptr<HidDeviceObject>> m_devices;
    std::vector<std::shared_ptr<HidDeviceObject>> m_retired;

    HidManagerObject (const HidManagerObject&) = delete;
    HidManagerObject& operator= (const HidManagerObject&) = delete;
};

/** The identity of a thread's run loop: only the message thread's runs notifications. */
class HidRunLoopObject
{
public:
    bool isMessageLoop() const noexcept
    {
        return m_messageLoop;
    }

    explicit HidRunLoopObject (bool messageLoop)
        : m_messageLoop (messageLoop)
    {
    }

private:
    const bool m_messageLoop;
};

/** Whether notifications can run on this run loop in this mode. */
bool isMessageLoopInDefaultMode (CFRunLoopRef runLoop, CFStringRef runLoopMode);

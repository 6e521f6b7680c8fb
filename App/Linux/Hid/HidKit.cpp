// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidKit.h"

#include "HidDevice.h"
#include "HidManager.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>

// Plain functions over one process-wide manager: each call checks its reference for null, then
// passes on to HidManagerObject or HidDeviceObject. HIDBuildDeviceList comes first, since it makes
// the manager and fills the snapshot that HIDGetFirstDevice and HIDGetNextDevice walk. Those hand
// out bare pointers, which last only while the snapshot, the manager or another owner holds the
// device. Scheduling takes effect only with the run loop that CFRunLoopGetCurrent returns on the
// message thread.
IOHIDManagerRef gIOHIDManagerRef = nullptr;

// Const at namespace scope would be internal to this file without the extern declaration in the
// header. The mode is compared by its text, not its address.
const CFStringRef kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

namespace
{
// The kit's snapshot of the attached devices, sorted by location; it keeps its devices allocated.
// Never freed, so that nothing runs at exit after JUCE has gone.
std::vector<std::shared_ptr<HidDeviceObject>>& deviceSnapshot()
{
    static auto* devices = new std::vector<std::shared_ptr<HidDeviceObject>>();
    return *devices;
}
} // namespace

//==============================================================================
bool HIDBuildDeviceList (uint32_t usagePage, uint32_t usage)
{
    if (usagePage != 0 || usage != 0)
        return false;

    if (gIOHIDManagerRef == nullptr)
    {
        gIOHIDManagerRef = HidManagerObject::create();

        if (gIOHIDManagerRef == nullptr)
        {
            std::fputs ("QRX HID: cannot create the HID manager: udev is not available\n", stderr);
            return false;
        }

        if (! gIOHIDManagerRef->open())
        {
            std::fputs ("QRX HID: cannot open the HID manager: the hidraw devices cannot be listed\n", stderr);
            return false;
        }
    }

    // The copy comes in syspath order, and the stable sort keeps that order among equal locations:
    // locations 3, 0, 0 become 0, 0, 3, with the two zeros still in syspath order.
    auto devices = gIOHIDManagerRef->copyDevices();
    std::stable_sort (devices.begin(), devices.end(),
                      [] (const auto& a, const auto& b) { return a->getLocationID() < b->getLocationID(); });
    // The previous snapshot's references are dropped here, so a device that nothing else holds is
    // freed and pointers to it from an earlier walk dangle.
    deviceSnapshot() = std::move (devices);
    return true;
}

IOHIDDeviceRef HIDGetFirstDevice()
{
    const auto& devices = deviceSnapshot();
    return devices.empty() ? nullptr : devices.front().get();
}

IOHIDDeviceRef HIDGetNextDevice (IOHIDDeviceRef device)
{
    const auto& devices = deviceSnapshot();
    // Only addresses are compared, so null or a device that has left the snapshot is not
    // dereferenced and simply ends the walk.
    const auto iter =
        std::find_if (devices.begin(), devices.end(), [device] (const auto& d) { return d.get() == device; });

    // The end test must come first: std::next of the end iterator is undefined.
    if (iter == devices.end() || std::next (iter) == devices.end())
        return nullptr;

    return std::next (iter)->get();
}

void HIDReleaseDeviceList()
{
    // Devices that the manager still holds stay allocated.
    deviceSnapshot().clear();
}

int32_t IOHIDDevice_GetVendorID (IOHIDDeviceRef device)
{
    return device != nullptr ? device->getVendorID() : 0;
}

int32_t IOHIDDevice_GetProductID (IOHIDDeviceRef device)
{
    return device != nullptr ? device->getProductID() : 0;
}

int32_t IOHIDDevice_GetVersionNumber (IOHIDDeviceRef device)
{
    return device != nullptr ? device->getVersionNumber() : 0;
}

uint64_t IOHIDDevice_GetLocationID (IOHIDDeviceRef device)
{
    return device != nullptr ? device->getLocationID() : 0;
}

//==============================================================================
void IOHIDManagerRegisterDeviceMatchingCallback (IOHIDManagerRef manager, IOHIDDeviceCallback callback, void* context)
{
    if (manager != nullptr)
        manager->registerDeviceMatchingCallback (callback, context);
}

void IOHIDManagerScheduleWithRunLoop (IOHIDManagerRef manager, CFRunLoopRef runLoop, CFStringRef runLoopMode)
{
    // Debug builds stop here on a wrong loop or mode; in release builds the test below ignores the
    // call.
    jassert (isMessageLoopInDefaultMode (runLoop, runLoopMode));

    if (manager != nullptr && isMessageLoopInDefaultMode (runLoop, runLoopMode))
        manager->schedule();
}

void CFRelease (IOHIDManagerRef manager)
{
    // The manager is looked up by address, so null does nothing. The caller's pointer is
    // unchanged: gIOHIDManagerRef must be set to null before HIDBuildDeviceList runs again, as
    // that tests only for null.
    HidManagerObject::release (manager);
}

IOReturn IOHIDDeviceOpen (IOHIDDeviceRef device, IOOptionBits)
{
    return device != nullptr ? device->open() : kIOReturnBadArgument;
}

IOReturn IOHIDDeviceClose (IOHIDDeviceRef device, IOOptionBits)
{
    if (device == nullptr)
        return kIOReturnBadArgument;

    device->close();
    return kIOReturnSuccess;
}

void IOHIDDeviceRegisterRemovalCallback (IOHIDDeviceRef device, IOHIDCallback callback, void* context)
{
    if (device != nullptr)
        device->setRemovalCallback (callback, context);
}

void IOHIDDeviceRegisterInputReportCallback (IOHIDDeviceRef device, uint8_t* report, CFIndex reportLength,
                                             IOHIDReportCallback callback, void* context)
{
    if (device != nullptr)
        device->setInputReportCallback (report, reportLength, callback, context);
}

void IOHIDDeviceScheduleWithRunLoop (IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode)
{
    jassert (isMessageLoopInDefaultMode (runLoop, runLoopMode));

    if (device != nullptr && isMessageLoopInDefaultMode (runLoop, runLoopMode))
        device->schedule();
}

void IOHIDDeviceUnscheduleFromRunLoop (IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode)
{
    if (device != nullptr && isMessageLoopInDefaultMode (runLoop, runLoopMode))
        device->unschedule();
}

IOReturn IOHIDDeviceSetReport (IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                               const uint8_t* report, CFIndex reportLength)
{
    if (device == nullptr)
        return kIOReturnBadArgument;

    return device->setReport (reportType, reportID, report, reportLength);
}

//==============================================================================
CFRunLoopRef CFRunLoopGetCurrent()
{
    // One object stands for the message loop, whichever call makes it, while each other thread
    // gets its own, gone when that thread ends. Before JUCE's message manager exists, even the
    // main thread gets otherLoop, and scheduling on it is ignored.
    static HidRunLoopObject messageLoop (true);
    static thread_local HidRunLoopObject otherLoop (false);

    return juce::MessageManager::existsAndIsCurrentThread() ? &messageLoop : &otherLoop;
}

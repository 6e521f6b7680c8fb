// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/**
    The HID device kit and the part of the HID Manager that HidUtil works with, as a platform-neutral
    interface: opaque device, manager and run-loop references, the kit's device list and property
    readers, the manager's notifications and the sending of output reports.

    The files beside this one implement it on Linux with libudev (enumeration, hot-plug) and hidraw
    (reports); every notification runs on the JUCE message thread. Everything here must be called on
    the message thread, except IOHIDDeviceSetReport, which may be called on any thread.
*/

class HidManagerObject;
class HidDeviceObject;
class HidRunLoopObject;

typedef HidManagerObject* IOHIDManagerRef;
typedef HidDeviceObject* IOHIDDeviceRef;
typedef HidRunLoopObject* CFRunLoopRef;
typedef const char* CFStringRef;
typedef long CFIndex;
typedef int IOReturn;

enum : IOReturn
{
    kIOReturnSuccess = 0,
    kIOReturnError = 1,
    kIOReturnBadArgument = 2,
    kIOReturnNoDevice = 3,
    kIOReturnNotOpen = 4,
    kIOReturnUnsupported = 5,
    kIOReturnNotPermitted = 6
};

typedef uint32_t IOOptionBits;
enum : IOOptionBits
{
    kIOHIDOptionsTypeNone = 0
};

typedef int IOHIDReportType;
enum : IOHIDReportType
{
    kIOHIDReportTypeInput = 0,
    kIOHIDReportTypeOutput = 1,
    kIOHIDReportTypeFeature = 2
};

typedef void (*IOHIDCallback) (void* context, IOReturn result, void* sender);
typedef void (*IOHIDDeviceCallback) (void* context, IOReturn result, void* sender, IOHIDDeviceRef device);
typedef void (*IOHIDReportCallback) (void* context, IOReturn result, void* sender, IOHIDReportType type,
                                     uint32_t reportID, uint8_t* report, CFIndex reportLength);

//==============================================================================
// The kit.

/** The process-wide HID manager; created by HIDBuildDeviceList when null. */
extern IOHIDManagerRef gIOHIDManagerRef;

/** Creates and opens the manager when there is none (one line on standard error when that fails),
    then takes a snapshot of the attached devices, sorted by ascending location. This kit matches
    every HID device: a usage page or usage other than 0 is refused. */
bool HIDBuildDeviceList (uint32_t usagePage, uint32_t usage);

/** The first device of the snapshot, or null when it is missing or empty. */
IOHIDDeviceRef HIDGetFirstDevice();

/** The device after the given one in the snapshot, or null at its end. */
IOHIDDeviceRef HIDGetNextDevice (IOHIDDeviceRef device);

/** Releases the snapshot. */
void HIDReleaseDeviceList();

/** The device's "VendorID", "ProductID", "VersionNumber" and "LocationID" properties; 0 when missing. */
int32_t IOHIDDevice_GetVendorID (IOHIDDeviceRef device);
int32_t IOHIDDevice_GetProductID (IOHIDDeviceRef device);
int32_t IOHIDDevice_GetVersionNumber (IOHIDDeviceRef device);
uint64_t IOHIDDevice_GetLocationID (IOHIDDeviceRef device);

//==============================================================================
// The HID Manager.

/** The callback runs once for every device of the manager, those attached now and those that come,
    and again for a device that is not open whenever udev announces it anew (its "add" or "change"
    event), as when its access rights have changed. */
void IOHIDManagerRegisterDeviceMatchingCallback (IOHIDManagerRef manager, IOHIDDeviceCallback callback, void* context);

/** The manager's notifications start on the run loop. */
void IOHIDManagerScheduleWithRunLoop (IOHIDManagerRef manager, CFRunLoopRef runLoop, CFStringRef runLoopMode);

/** Stops the manager and releases it, with every device it found. */
void CFRelease (IOHIDManagerRef manager);

/** Opens the device's node for reports: kIOReturnSuccess, or why it cannot be opened, which one
    line on standard error also says (once for each cause). A device is scheduled only once open. */
IOReturn IOHIDDeviceOpen (IOHIDDeviceRef device, IOOptionBits options);

/** Closes the node; a send under way on another thread finishes on it first. */
IOReturn IOHIDDeviceClose (IOHIDDeviceRef device, IOOptionBits options);

/** The callback runs, with the device as sender, when the device has gone: when udev says so or
    when its node fails, whichever comes first, and only once. */
void IOHIDDeviceRegisterRemovalCallback (IOHIDDeviceRef device, IOHIDCallback callback, void* context);

/** For each input report of the device, its first reportLength bytes are written to report and the
    callback gets the report's whole length. */
void IOHIDDeviceRegisterInputReportCallback (IOHIDDeviceRef device, uint8_t* report, CFIndex reportLength,
                                             IOHIDReportCallback callback, void* context);

/** The device's notifications start or stop on the run loop. */
void IOHIDDeviceScheduleWithRunLoop (IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode);
void IOHIDDeviceUnscheduleFromRunLoop (IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode);

/** Sends one output report and returns when it has gone out: kIOReturnSuccess, or why it failed.
    Report ID 0 is for a device without numbered reports; otherwise the report starts with its ID.
    Safe on any thread, also while the message thread lets go of the device. */
IOReturn IOHIDDeviceSetReport (IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                               const uint8_t* report, CFIndex reportLength);

//==============================================================================
// The run loop.

/** The calling thread's run loop; notifications run only on the message thread's. */
CFRunLoopRef CFRunLoopGetCurrent();

extern const CFStringRef kCFRunLoopDefaultMode;

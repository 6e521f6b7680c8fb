// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidUtil.h"

#include "HidDeviceIds.h"

#include <algorithm>
#include <cstring>

HidUtil* HidUtil::m_pinstance = nullptr;

// Indexed by model id: MODEL_NONE, MODEL_A7, MODEL_R5, MODEL_NOVA.
const int HidUtil::HidDeviceType[4] = { 0, QRX_USB_PRODUCT_ID_A7, QRX_USB_PRODUCT_ID_R5, QRX_USB_PRODUCT_ID_NOVA };
const int HidUtil::HidVendorID = QRX_USB_VENDOR_ID;

HidUtil::HidUtil()
    : m_reportBuffer (new unsigned char[reportBufferSize]())
{
}

HidUtil::~HidUtil()
{
    finalize();
    m_reportBuffer.reset();

    // The manager is forgotten, so that the next device list makes a new one, only when no other
    // instance is using it.
    if (m_pinstance == nullptr && gIOHIDManagerRef != nullptr)
    {
        CFRelease (gIOHIDManagerRef);
        gIOHIDManagerRef = nullptr;
    }
}

bool HidUtil::initialize (HidHandler* handler, int model)
{
    if (m_pinstance != nullptr)
        return false;

    m_pinstance = this;
    m_handler = handler;
    m_model = model;
    HIDBuildDeviceList (0, 0);
    return true;
}

bool HidUtil::deviceMatching()
{
    if (m_device.load() != nullptr)
        return true;

    bool taken = false;

    for (auto device = HIDGetFirstDevice(); device != nullptr; device = HIDGetNextDevice (device))
    {
        if (checkID (device))
        {
            taken = true;
            break;
        }
    }

    registerDeviceMatching();
    return taken;
}

bool HidUtil::registerDeviceMatching()
{
    if (m_matchingRegistered)
        return true;

    // Without a HID manager (no udev) there is nothing to register on; the program runs on
    // without a controller.
    if (gIOHIDManagerRef == nullptr)
        return false;

    m_matchingRegistered = true;
    IOHIDManagerRegisterDeviceMatchingCallback (gIOHIDManagerRef, Handle_DeviceMatchingCallback, m_pinstance);
    IOHIDManagerScheduleWithRunLoop (gIOHIDManagerRef, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    return true;
}

bool HidUtil::checkID (IOHIDDeviceRef device)
{
    if (m_device.load() != nullptr)
        return false;

    if (IOHIDDevice_GetVendorID (device) != HidVendorID)
        return false;

    if (m_model < 0 || m_model > 3 || IOHIDDevice_GetProductID (device) != HidDeviceType[m_model])
        return false;

    // A controller that this user may not open yet is not held: the next notice for it tries again.
    if (IOHIDDeviceOpen (device, kIOHIDOptionsTypeNone) != kIOReturnSuccess)
        return false;

    m_device.store (device);
    std::memset (m_reportBuffer.get(), 0, reportBufferSize);
    m_reportLength = 0;

    IOHIDDeviceRegisterRemovalCallback (device, Handle_IOHIDDeviceRemovalCallback, this);
    IOHIDDeviceRegisterInputReportCallback (device, m_reportBuffer.get(), reportBufferSize,
                                            Handle_IOHIDDeviceIOHIDReportCallback, nullptr);
    IOHIDDeviceScheduleWithRunLoop (device, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    return true;
}

int HidUtil::deviceVersion()
{
    const auto device = m_device.load();

    if (device == nullptr)
        return 0;

    // The release number is binary-coded decimal: its four hexadecimal digits read as decimal ones.
    const int v = IOHIDDevice_GetVersionNumber (device);
    return (v / 4096) * 1000 + ((v % 4096) / 256) * 100 + ((v % 256) / 16) * 10 + (v % 16);
}

uint64_t HidUtil::deviceLocation()
{
    const auto device = m_device.load();
    return device != nullptr ? IOHIDDevice_GetLocationID (device) : 0;
}

unsigned int HidUtil::deviceInput (unsigned char* dst, unsigned int size)
{
    if (dst == nullptr || size == 0 || m_device.load() == nullptr)
        return 0;

    const unsigned int count = std::min (m_reportLength, size);
    std::memcpy (dst, m_reportBuffer.get(), count);
    return count;
}

bool HidUtil::deviceOutput (unsigned char* data, unsigned int size)
{
    if (data == nullptr || size == 0)
        return false;

    // Read once: the message thread may let go of the device meanwhile, and the layer below keeps
    // a device it has handed out usable, so the send then fails instead of going astray.
    const auto device = m_device.load();

    if (device == nullptr)
        return false;

    return IOHIDDeviceSetReport (device, kIOHIDReportTypeOutput, 0, data, (CFIndex) size) == kIOReturnSuccess;
}

bool HidUtil::deviceRemoval()
{
    const auto device = m_device.load();

    if (device == nullptr)
        return false;

    IOHIDDeviceRegisterRemovalCallback (device, nullptr, nullptr);
    IOHIDDeviceRegisterInputReportCallback (device, m_reportBuffer.get(), reportBufferSize, nullptr, nullptr);
    IOHIDDeviceUnscheduleFromRunLoop (device, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDDeviceClose (device, kIOHIDOptionsTypeNone);

    m_device.store (nullptr);
    std::memset (m_reportBuffer.get(), 0, reportBufferSize);
    m_reportLength = 0;
    return true;
}

void HidUtil::finalize()
{
    deviceRemoval();

    // Only the active instance touches the shared state: finalizing one whose initialize was
    // refused leaves the active one, its device list and its registration alone.
    if (m_pinstance == this)
    {
        HIDReleaseDeviceList();

        if (gIOHIDManagerRef != nullptr)
            IOHIDManagerRegisterDeviceMatchingCallback (gIOHIDManagerRef, nullptr, nullptr);

        m_pinstance = nullptr;
    }

    m_handler = nullptr;
}

void HidUtil::Handle_DeviceMatchingCallback (void* context, int, void*, IOHIDDeviceRef device)
{
    auto* util = static_cast<HidUtil*> (context);

    if (util != nullptr && util->checkID (device))
        util->m_handler->matchingCallBack();
}

void HidUtil::Handle_IOHIDDeviceRemovalCallback (void* context, int, void* sender)
{
    auto* util = static_cast<HidUtil*> (context);

    if (util == nullptr || sender == nullptr || util->m_device.load() == nullptr)
        return;

    util->deviceRemoval();
    util->m_handler->removalCallBack();
}

void HidUtil::Handle_IOHIDDeviceIOHIDReportCallback (void*, int, void*, IOHIDReportType, unsigned int, unsigned char*,
                                                     long reportLength)
{
    if (m_pinstance == nullptr)
        return;

    // The bytes are in the report buffer already; a negative length, read as unsigned, is capped too.
    m_pinstance->m_reportLength =
        reportLength < 0 || reportLength > (long) reportBufferSize ? reportBufferSize : (unsigned int) reportLength;
    m_pinstance->m_handler->inputCallBack();
}

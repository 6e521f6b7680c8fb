// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/HidHandler.h"
#include "Linux/Hid/HidKit.h"

#include <atomic>
#include <memory>

/**
    The HID device manager: finds the one controller of the served model among the attached HID
    devices, holds it, and passes its arrival, its removal and its input reports on to one handler.
    It also reads the controller's firmware version and sends it output reports.

    One instance is active per process. Everything runs on the message thread, where all
    notifications arrive, except deviceOutput, which the transfer worker calls.
*/
class HidUtil
{
public:
    HidUtil();
    virtual ~HidUtil();

    /** Becomes the active instance and builds the device list; false when another is active. */
    bool initialize (HidHandler* handler, int model);

    /** The initial scan; true when a controller is held afterwards. */
    bool deviceMatching();

    /** The held controller's firmware version as a decimal number (123 for 1.23); 0 without one. */
    int deviceVersion();

    /** Where the held controller is plugged in: its bus and ports; 0 without one. */
    uint64_t deviceLocation();

    /** Copies the last input report to dst; returns the number of bytes copied. */
    unsigned int deviceInput (unsigned char* dst, unsigned int size);

    /** Sends one output report; true when the system reports success. Runs on the worker thread. */
    bool deviceOutput (unsigned char* data, unsigned int size);

    /** Lets go of the held controller; false when none was held. */
    bool deviceRemoval();

    /** Stops all notifications, releases the device and the device list, gives up the active role. */
    void finalize();

private:
    bool registerDeviceMatching();
    bool checkID (IOHIDDeviceRef device);

    static void Handle_DeviceMatchingCallback (void* context, int result, void* sender, IOHIDDeviceRef device);
    static void Handle_IOHIDDeviceRemovalCallback (void* context, int result, void* sender);
    static void Handle_IOHIDDeviceIOHIDReportCallback (void* context, int result, void* sender, IOHIDReportType type,
                                                       unsigned int reportID, unsigned char* report, long reportLength);

    static constexpr unsigned int reportBufferSize = 64;

    HidHandler* m_handler = nullptr;
    int m_model = 0;
    // Written on the message thread, read by deviceOutput on the worker thread.
    std::atomic<IOHIDDeviceRef> m_device{ nullptr };
    std::unique_ptr<unsigned char[]> m_reportBuffer;
    unsigned int m_reportLength = 0;
    bool m_matchingRegistered = false;

    static HidUtil* m_pinstance;
    static const int HidDeviceType[4];
    static const int HidVendorID;

    HidUtil (const HidUtil&) = delete;
    HidUtil& operator= (const HidUtil&) = delete;
};

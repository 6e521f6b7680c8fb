// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HidKit.h"

#include <memory>
#include <mutex>
#include <string>

struct udev_device;

/**
    One hidraw node that the HID manager found: its properties, read once when it is found, its
    removal and input-report notifications, and its file while it is open.

    Everything runs on the message thread except setReport, which may run on any thread, also while
    the message thread unschedules the device: the open file is shared, and only the last of the two
    to let go of it closes it, so a send never reaches a closed or reused file descriptor.
*/
class HidDeviceObject : public std::enable_shared_from_this<HidDeviceObject>
{
public:
    /** Reads a hidraw device's properties; null when it has no device node. */
    static std::shared_ptr<HidDeviceObject> create (udev_device* device);

    ~HidDeviceObject();

    const std::string& getSyspath() const noexcept
    {
        return m_syspath;
    }
    int32_t getVendorID() const noexcept
    {
        return m_vendorID;
    }
    int32_t getProductID() const noexcept
    {
        return m_productID;
    }
    int32_t getVersionNumber() const noexcept
    {
        return m_versionNumber;
    }
    uint64_t getLocationID() const noexcept
    {
        return m_locationID;
    }

    void setRemovalCallback (IOHIDCallback callback, void* context);
    void setInputReportCallback (uint8_t* report, CFIndex reportLength, IOHIDReportCallback callback, void* context);

    /** Opens the node; when it cannot be opened, says why on standard error, once for each cause. */
    IOReturn open();
    void close();

    bool isOpen() const noexcept
    {
        return m_node != nullptr;
    }

    /** Starts or stops reading the open node. */
    void schedule();
    void unschedule();

    bool wasEverScheduled() const noexcept
    {
        return m_everScheduled;
    }

    /** The device has gone, as udev says or as its node's error shows: the removal callback runs
        once, the first time, when the device is scheduled; then the device is unscheduled and closed. */
    void handleRemoval();

    bool isGone() const noexcept
    {
        return m_gone;
    }

    IOReturn setReport (IOHIDReportType reportType, CFIndex reportID, const uint8_t* report, CFIndex reportLength);

    /** The manager's record of whether its matching callback has seen this device. */
    bool isMatchNotified() const noexcept
    {
        return m_matchNotified;
    }
    void setMatchNotified() noexcept
    {
        m_matchNotified = true;
    }

private:
    struct OpenNode;

    HidDeviceObject() = default;

    enum class ReadResult
    {
        report, // one was read
        none,   // none is waiting
        gone,   // the node is unplugged
        failed  // any other error
    };

    void handleReadable();
    ReadResult readReport();
    void startWatching();
    void stopWatching();

    std::string m_syspath;
    std::string m_devnode;
    int32_t m_vendorID = 0;
    int32_t m_productID = 0;
    int32_t m_versionNumber = 0;
    uint64_t m_locationID = 0;

    IOHIDCallback m_removalCallback = nullptr;
    void* m_removalContext = nullptr;
    IOHIDReportCallback m_inputCallback = nullptr;
    void* m_inputContext = nullptr;
    uint8_t* m_inputBuffer = nullptr;
    CFIndex m_inputBufferLength = 0;

    bool m_matchNotified = false;
    bool m_scheduled = false;
    bool m_everScheduled = false;
    bool m_gone = false;
    int m_watchedFd = -1;
    int m_reportedOpenError = 0;

    // Written on the message thread, read by senders on any thread.
    std::mutex m_nodeLock;
    std::shared_ptr<OpenNode> m_node;

    HidDeviceObject (const HidDeviceObject&) = delete;
    HidDeviceObject& operator= (const HidDeviceObject&) = delete;
};

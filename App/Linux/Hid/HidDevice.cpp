// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidDevice.h"

#include <juce_events/juce_events.h>

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace
{
// The largest report hidraw delivers; a longer read only truncates it.
constexpr size_t maxReportSize = 4096;

// A whole string of hexadecimal (or decimal) digits, or nothing.
bool parseNumber (const char* text, int base, long& value)
{
    if (text == nullptr || *text == '\0')
        return false;

    char* end = nullptr;
    errno = 0;
    value = std::strtol (text, &end, base);
    return errno == 0 && end != text && *end == '\0';
}

// "VendorID" and "ProductID" come from the HID parent's HID_ID, "0003:0000VVVV:0000PPPP".
void readHidId (udev_device* device, int32_t& vendor, int32_t& product)
{
    auto* hid = udev_device_get_parent_with_subsystem_devtype (device, "hid", nullptr);
    const char* id = hid != nullptr ? udev_device_get_property_value (hid, "HID_ID") : nullptr;
    unsigned int bus = 0, vendorValue = 0, productValue = 0;

    if (id != nullptr && std::sscanf (id, "%x:%x:%x", &bus, &vendorValue, &productValue) == 3)
    {
        vendor = (int32_t) vendorValue;
        product = (int32_t) productValue;
    }
}

// The USB device's name is "<bus>-<port>.<port>...": the bus goes into the top byte and each
// port into one byte below it, so that sorting by location follows the physical ports. The kernel
// numbers no more than 64 buses and 31 ports a hub, and allows six tiers below the root hub, so
// every port path it makes has a location of its own.
uint64_t locationFromUsbName (const char* name)
{
    if (name == nullptr)
        return 0;

    const char* dash = std::strchr (name, '-');

    if (dash == nullptr)
        return 0;

    long bus = 0;

    if (! parseNumber (std::string (name, (size_t) (dash - name)).c_str(), 10, bus) || bus < 0 || bus > 255)
        return 0;

    uint64_t location = (uint64_t) bus << 48;
    int shift = 40;
    const char* port = dash + 1;

    while (*port != '\0')
    {
        const char* next = std::strchr (port, '.');
        const std::string digits = next != nullptr ? std::string (port, (size_t) (next - port)) : std::string (port);
        long value = 0;

        if (shift < 0 || ! parseNumber (digits.c_str(), 10, value) || value < 0 || value > 255)
            return 0;

        location |= (uint64_t) value << shift;
        shift -= 8;

        if (next == nullptr)
            break;

        port = next + 1;
    }

    return location;
}

// "VersionNumber" is the USB device's bcdDevice ("0123" is 0x0123); "LocationID" its bus and ports.
void readUsbDevice (udev_device* device, int32_t& version, uint64_t& location)
{
    auto* usb = udev_device_get_parent_with_subsystem_devtype (device, "usb", "usb_device");

    if (usb == nullptr)
        return;

    long value = 0;

    if (parseNumber (udev_device_get_sysattr_value (usb, "bcdDevice"), 16, value) && value >= 0 && value <= 0xFFFF)
        version = (int32_t) value;

    location = locationFromUsbName (udev_device_get_sysname (usb));
}
} // namespace

struct HidDeviceObject::OpenNode
{
    explicit OpenNode (int descriptor)
        : fd (descriptor)
    {
    }

    ~OpenNode()
    {
        ::close (fd);
    }

    const int fd;
};

std::shared_ptr<HidDeviceObject> HidDeviceObject::create (udev_device* device)
{
    const char* syspath = udev_device_get_syspath (device);
    const char* devnode = udev_device_get_devnode (device);

    if (syspath == nullptr || devnode == nullptr)
        return nullptr;

    std::shared_ptr<HidDeviceObject> object (new HidDeviceObject());
    object->m_syspath = syspath;
    object->m_devnode = devnode;
    readHidId (device, object->m_vendorID, object->m_productID);
    readUsbDevice (device, object->m_versionNumber, object->m_locationID);
    return object;
}

HidDeviceObject::~HidDeviceObject()
{
    unschedule();
    close();
}

void HidDeviceObject::setRemovalCallback (IOHIDCallback callback, void* context)
{
    m_removalCallback = callback;
    m_removalContext = callback != nullptr ? context : nullptr;
}

void HidDeviceObject::setInputReportCallback (uint8_t* report, CFIndex reportLength, IOHIDReportCallback callback,
                                              void* context)
{
    m_inputCallback = callback;
    m_inputContext = callback != nullptr ? context : nullptr;
    m_inputBuffer = callback != nullptr ? report : nullptr;
    m_inputBufferLength = callback != nullptr && report != nullptr ? std::max (reportLength, (CFIndex) 0) : 0;
}

IOReturn HidDeviceObject::open()
{
    if (m_gone)
        return kIOReturnNoDevice;

    if (m_node != nullptr)
        return kIOReturnSuccess;

    const int fd = ::open (m_devnode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);

    if (fd < 0)
    {
        const int error = errno;

        // Without the udev rule, or in the moment before udev grants the seat's user access, this
        // is what the user sees; udev's next word on the device brings another try.
        if (error != m_reportedOpenError)
        {
            m_reportedOpenError = error;
            std::fprintf (stderr,
                          "QRX HID: cannot open %s: %s; the controller is used once the udev rule " QRX_UDEV_RULE_NAME
                          " lets this user open it\n",
                          m_devnode.c_str(), std::strerror (error));
        }

        return error == EACCES || error == EPERM                      ? kIOReturnNotPermitted
               : error == ENOENT || error == ENODEV || error == ENXIO ? kIOReturnNoDevice
                                                                      : kIOReturnError;
    }

    m_reportedOpenError = 0;

    const std::lock_guard<std::mutex> lock (m_nodeLock);
    m_node = std::make_shared<OpenNode> (fd);
    return kIOReturnSuccess;
}

void HidDeviceObject::close()
{
    stopWatching();

    std::shared_ptr<OpenNode> node;

    {
        const std::lock_guard<std::mutex> lock (m_nodeLock);
        node = std::move (m_node);
    }

    // The node closes here, or when a send under way on another thread lets go of it.
}

void HidDeviceObject::schedule()
{
    if (m_scheduled)
        return;

    m_scheduled = true;
    m_everScheduled = true;
    startWatching();
}

void HidDeviceObject::unschedule()
{
    m_scheduled = false;
    stopWatching();
}

void HidDeviceObject::startWatching()
{
    if (m_gone || m_node == nullptr || m_watchedFd >= 0)
        return;

    m_watchedFd = m_node->fd;

    // A callback that poll() already picked may still run after it has been unregistered, within
    // the same turn of the loop: it finds the device by a weak reference and checks that the
    // descriptor is still the one it was registered for.
    std::weak_ptr<HidDeviceObject> weak = shared_from_this();
    juce::LinuxEventLoop::registerFdCallback (m_watchedFd,
                                              [weak] (int readyFd)
                                              {
                                                  if (auto device = weak.lock())
                                                      if (device->m_watchedFd == readyFd)
                                                          device->handleReadable();
                                              });
}

void HidDeviceObject::stopWatching()
{
    if (m_watchedFd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (m_watchedFd);
    m_watchedFd = -1;
}

void HidDeviceObject::handleRemoval()
{
    if (m_gone)
        return;

    // The reports it sent before it left are still in the node, and come first: a controller that
    // restarts as soon as its last reply is out has given that reply. Read until the node fails,
    // as an unplugged node does once it is empty (hidraw holds no more than 64 reports).
    for (int report = 0; report < 64 && m_watchedFd >= 0 && readReport() == ReadResult::report; ++report)
    {
    }

    m_gone = true;

    if (m_scheduled && m_removalCallback != nullptr)
        m_removalCallback (m_removalContext, kIOReturnSuccess, this);

    unschedule();
    close();
}

void HidDeviceObject::handleReadable()
{
    const int fd = m_watchedFd;
    const auto result = readReport();

    if (result == ReadResult::gone)
    {
        handleRemoval();
    }
    else if (result != ReadResult::report)
    {
        pollfd state{ fd, POLLIN, 0 };

        if (::poll (&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            handleRemoval();
        else if (result == ReadResult::failed)
            stopWatching();
    }
}

HidDeviceObject::ReadResult HidDeviceObject::readReport()
{
    uint8_t buffer[maxReportSize];
    ssize_t length;

    do
        length = ::read (m_watchedFd, buffer, sizeof (buffer));
    while (length < 0 && errno == EINTR);

    if (length < 0)
    {
        // An unplugged node fails every read and wakes every poll() from then on. That is the
        // removal, whether or not udev ever tells of it (no udevd, or its events were lost).
        if (errno == EIO || errno == ENODEV)
            return ReadResult::gone;

        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::none : ReadResult::failed;
    }

    // Reports keep being read while nobody listens, so that none piles up in the node.
    if (m_inputCallback == nullptr)
        return ReadResult::report;

    if (m_inputBuffer != nullptr)
        std::memcpy (m_inputBuffer, buffer, (size_t) std::min ((CFIndex) length, m_inputBufferLength));

    m_inputCallback (m_inputContext, kIOReturnSuccess, this, kIOHIDReportTypeInput, 0, m_inputBuffer, (CFIndex) length);
    return ReadResult::report;
}

IOReturn HidDeviceObject::setReport (IOHIDReportType reportType, CFIndex reportID, const uint8_t* report,
                                     CFIndex reportLength)
{
    if (reportType != kIOHIDReportTypeOutput)
        return kIOReturnUnsupported;

    if (report == nullptr || reportLength <= 0 || reportLength > (CFIndex) maxReportSize || reportID < 0
        || reportID > 255)
        return kIOReturnBadArgument;

    std::shared_ptr<OpenNode> node;

    {
        const std::lock_guard<std::mutex> lock (m_nodeLock);
        node = m_node;
    }

    if (node == nullptr)
        return kIOReturnNotOpen;

    // hidraw takes the report number first: 0 for a device without numbered reports. A numbered
    // report already starts with its number.
    std::vector<uint8_t> bytes;
    bytes.reserve ((size_t) reportLength + 1);

    if (reportID == 0)
        bytes.push_back (0);

    bytes.insert (bytes.end(), report, report + reportLength);

    ssize_t written;

    do
        written = ::write (node->fd, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);

    if (written == (ssize_t) bytes.size())
        return kIOReturnSuccess;

    return written < 0 && (errno == ENODEV || errno == EIO) ? kIOReturnNoDevice : kIOReturnError;
}

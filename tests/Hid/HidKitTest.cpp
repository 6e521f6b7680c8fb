// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTestSupport.h"

#include "Common/includes.h"
#include "HidDeviceIds.h"
#include "Linux/Hid/HidKit.h"

#include <set>

// The platform layer under HidUtil, where HidUtil's own behaviour cannot show it.
namespace
{
// Checks the device list and the matching callback of the platform layer against virtual
// controllers. Each controller built by at() carries a small bcdVersion that serves as its
// identity, so an expected order or set is just a list of numbers. The list must be built before
// gIOHIDManagerRef is used, and a callback delivers only while the message loop runs.
class HidKit : public MockedHid
{
protected:
    void TearDown() override
    {
        // A failed ASSERT can leave a test early, so the list and the manager are released here,
        // while the testbed still exists. Both outlive the fixture object and would otherwise
        // reach the next test.
        HIDReleaseDeviceList();

        if (gIOHIDManagerRef != nullptr)
        {
            CFRelease (gIOHIDManagerRef);
            gIOHIDManagerRef = nullptr;
        }

        MockedHid::TearDown();
    }

    static ControllerSpec at (int bus, std::vector<int> ports, int bcdVersion)
    {
        auto spec = ControllerSpec::forModel (MODEL_A7);
        spec.bus = bus;
        spec.ports = std::move (ports);
        spec.bcdVersion = bcdVersion;
        return spec;
    }

    static void countMatch (void* context, IOReturn, void*, IOHIDDeviceRef device)
    {
        // The context is the caller's vector, so the order of its entries is the order of the
        // calls.
        static_cast<std::vector<int>*> (context)->push_back (IOHIDDevice_GetVersionNumber (device));
    }
};
} // namespace

TEST_F (HidKit, TheSnapshotFollowsTheUsbBusAndPortPath)
{
    // Each version is the place the device must have; 1-2.1.7 comes before 1-2.4.
    for (auto spec :
         { at (1, { 3 }, 4), at (2, { 1 }, 5), at (1, { 2, 4 }, 3), at (1, { 2 }, 1), at (1, { 2, 1, 7 }, 2) })
        ASSERT_NE (testbed->attach (spec), nullptr);

    ASSERT_TRUE (HIDBuildDeviceList (0, 0));
    std::vector<int> order;

    for (auto device = HIDGetFirstDevice(); device != nullptr; device = HIDGetNextDevice (device))
    {
        order.push_back (IOHIDDevice_GetVersionNumber (device));
        EXPECT_EQ (IOHIDDevice_GetVendorID (device), QRX_USB_VENDOR_ID);
        EXPECT_EQ (IOHIDDevice_GetProductID (device), QRX_USB_PRODUCT_ID_A7);
    }

    // Bus first, then the path number by number: bus 1 ports 2, 2.1.7, 2.4 and 3, then bus 2 port
    // 1.
    EXPECT_EQ (order, (std::vector<int>{ 1, 2, 3, 4, 5 }));

    HIDReleaseDeviceList();
    EXPECT_EQ (HIDGetFirstDevice(), nullptr);
    EXPECT_FALSE (HIDBuildDeviceList (1, 0));
}

// Root hubs and hubs have more than 15 ports, and USB allows six tiers below the root hub: each
// port path is a place of its own, in the order of its ports.
TEST_F (HidKit, EveryPortPathHasALocationOfItsOwn)
{
    for (auto spec : { at (1, { 16 }, 4), at (1, { 2, 31 }, 2), at (1, { 31, 1, 2, 3, 4, 6 }, 6), at (1, { 15 }, 3),
                       at (1, { 2, 20 }, 1), at (1, { 31, 1, 2, 3, 4, 5 }, 5) })
        ASSERT_NE (testbed->attach (spec), nullptr);

    ASSERT_TRUE (HIDBuildDeviceList (0, 0));
    std::vector<int> order;
    std::set<uint64_t> locations;

    for (auto device = HIDGetFirstDevice(); device != nullptr; device = HIDGetNextDevice (device))
    {
        order.push_back (IOHIDDevice_GetVersionNumber (device));
        locations.insert (IOHIDDevice_GetLocationID (device));
    }

    EXPECT_EQ (order, (std::vector<int>{ 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ (locations.size(), 6u);
}

TEST_F (HidKit, TheMatchingCallbackRunsOnceForEachDeviceThereAndEachThatComes)
{
    ASSERT_NE (testbed->attach (at (1, { 1 }, 1)), nullptr);
    auto foreign = at (1, { 2 }, 2);
    foreign.vendorId = 0x046d;
    ASSERT_NE (testbed->attach (foreign), nullptr);

    // Zeros put no condition on vendor or product, which is why the foreign controller is expected
    // among the matches too.
    ASSERT_TRUE (HIDBuildDeviceList (0, 0));
    std::vector<int> matched;
    IOHIDManagerRegisterDeviceMatchingCallback (gIOHIDManagerRef, countMatch, &matched);
    EXPECT_TRUE (matched.empty());

    IOHIDManagerScheduleWithRunLoop (gIOHIDManagerRef, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    EXPECT_TRUE (matched.empty());
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (matched, (std::vector<int>{ 1, 2 }));

    ASSERT_NE (testbed->attach (at (1, { 3 }, 3)), nullptr);
    ASSERT_TRUE (runUntil ([&] { return matched.size() == 3; }));
    EXPECT_EQ (matched.back(), 3);

    // Unregistered, it hears no more; the device that came meanwhile goes to the next callback.
    IOHIDManagerRegisterDeviceMatchingCallback (gIOHIDManagerRef, nullptr, nullptr);
    ASSERT_NE (testbed->attach (at (1, { 4 }, 4)), nullptr);
    ASSERT_TRUE (flushMessages());
    std::vector<int> later;
    IOHIDManagerRegisterDeviceMatchingCallback (gIOHIDManagerRef, countMatch, &later);
    ASSERT_TRUE (runUntil ([&] { return later.size() == 1; }));
    EXPECT_EQ (later, std::vector<int>{ 4 });
    EXPECT_EQ (matched.size(), 3u);
}

/*
 * Tests that device look-ups made during one scan share their results, while HID look-ups outside
 * a scan go to the backend each time. The fixture installs a counting backend as the global
 * DeviceBackend, fills it with three HID devices and one USB device, and puts the previous
 * instance back afterwards. A Platform::DeviceScan object marks a scan by its lifetime, and the
 * tests compare the backend's counters once its scope has closed.
 */
#include "backend/SharedEnumeration.h"

#include "Platform.h"
#include "support/FakeDeviceBackend.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class CountingBackend : public FakeDeviceBackend {
public:
    // Records the IDs as they reach the backend, which shows whether one product or a whole vendor
    // was asked for.
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override {
        enumerations.emplace_back(vendorId, productId);
        return FakeDeviceBackend::hidEnumerate(vendorId, productId);
    }
    bool usbList(std::vector<std::pair<uint16_t, uint16_t>>& ids) override {
        // While canList is false the caller has to fall back to single look-ups, and lists stays
        // unchanged.
        if (!canList)
            return false;
        ++lists;
        ids.clear();
        for (const UsbDevice& device : usbDevices)
            ids.emplace_back(device.vendorId, device.productId);
        return true;
    }

    std::vector<std::pair<uint16_t, uint16_t>> enumerations;
    bool canList = false;
    int lists = 0;
};

class SharedEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = DeviceBackend::setInstance(&backend);
        for (auto [vendor, product] : {std::pair{0x1111, 0x1}, {0x1111, 0x2}, {0x2222, 0x1}}) {
            FakeDeviceBackend::HidDevice device;
            device.info.vendorId = static_cast<uint16_t>(vendor);
            device.info.productId = static_cast<uint16_t>(product);
            // The list's size before the push makes the paths distinct: hidraw0, hidraw1, hidraw2.
            device.info.path = "/dev/hidraw" + std::to_string(backend.hidDevices.size());
            backend.hidDevices.push_back(device);
        }
        backend.usbDevices.push_back({0x1111, 0x1321});
    }
    void TearDown() override { DeviceBackend::setInstance(previous); }

    CountingBackend backend;
    DeviceBackend* previous = nullptr;
};

TEST_F(SharedEnumerationTest, OneScanEnumeratesEachVendorOnce) {
    {
        Platform::DeviceScan scan;
        EXPECT_EQ(SharedEnumeration::hidEnumerate(0x1111, 0x2).size(), 1u);
        EXPECT_EQ(SharedEnumeration::hidEnumerate(0x1111, 0x1).size(), 1u);
        EXPECT_EQ(SharedEnumeration::hidEnumerate(0x1111, 0).size(), 2u);
        EXPECT_EQ(SharedEnumeration::hidEnumerate(0x2222, 0x1).size(), 1u);
        EXPECT_EQ(SharedEnumeration::hidEnumerate(0x2222, 0x7).size(), 0u);
    }
    // Product 0 asks for all of a vendor's devices, so one enumeration per vendor answers the five
    // calls, including the one for the absent 0x7.
    EXPECT_EQ(backend.enumerations, (std::vector<std::pair<uint16_t, uint16_t>>{{0x1111, 0}, {0x2222, 0}}));
    // Outside a scan (a device coming back after a switch, say) every call looks.
    SharedEnumeration::hidEnumerate(0x1111, 0x1);
    SharedEnumeration::hidEnumerate(0x1111, 0x1);
    // Two from the scan plus one for each of the two calls after it.
    EXPECT_EQ(backend.enumerations.size(), 4u);
}

TEST_F(SharedEnumerationTest, EveryScanLooksAgain) {
    for (int pass = 0; pass < 2; ++pass) {
        Platform::DeviceScan scan;
        SharedEnumeration::hidEnumerate(0x1111, 0x1);
        SharedEnumeration::hidEnumerate(0x1111, 0x2);
    }
    EXPECT_EQ(backend.enumerations.size(), 2u);
}

TEST_F(SharedEnumerationTest, AnotherThreadJoinsTheScanButNotAnOldOne) {
    uint64_t first = 0;
    {
        Platform::DeviceScan scan;
        first = Platform::DeviceScan::current();
        SharedEnumeration::hidEnumerate(0x1111, 0x1);
        std::thread([first] {
            Platform::DeviceScan joined(first);
            SharedEnumeration::hidEnumerate(0x1111, 0x2);
        }).join();
    }
    // The thread passed the running scan's number, so its look-up used the list already fetched.
    EXPECT_EQ(backend.enumerations.size(), 1u);
    {
        Platform::DeviceScan newer;
        SharedEnumeration::hidEnumerate(0x1111, 0x1);
    }
    std::thread([first] {
        Platform::DeviceScan joined(first);
        SharedEnumeration::hidEnumerate(0x1111, 0x2);
        SharedEnumeration::hidEnumerate(0x1111, 0x2);
    }).join();
    // One from the first scan, one from the newer scan and two from the thread: the number it
    // joins is out of date, so its calls share nothing.
    EXPECT_EQ(backend.enumerations.size(), 4u);
}

TEST_F(SharedEnumerationTest, UsbLookUpsShareOneListOrAskOncePerDevice) {
    {
        Platform::DeviceScan scan;
        EXPECT_TRUE(SharedEnumeration::usbFind(0x1111, 0x1321));
        EXPECT_TRUE(SharedEnumeration::usbFind(0x1111, 0x1321));
        EXPECT_FALSE(SharedEnumeration::usbFind(0x1111, 0x1320));
    }
    // Without a list, the three look-ups cost one query per distinct ID pair.
    EXPECT_EQ(backend.usbFinds.size(), 2u);
    backend.canList = true;
    {
        Platform::DeviceScan scan;
        EXPECT_TRUE(SharedEnumeration::usbFind(0x1111, 0x1321));
        EXPECT_FALSE(SharedEnumeration::usbFind(0x1111, 0x1320));
        EXPECT_FALSE(SharedEnumeration::usbFind(0x3333, 0x1321));
    }
    EXPECT_EQ(backend.lists, 1);
    // Still the two from the first scan: the list answered all three later look-ups, even for
    // absent devices.
    EXPECT_EQ(backend.usbFinds.size(), 2u);
}

} // namespace

/*
 * Checks which transport Platform creates for each device model, and which USB product IDs that
 * transport looks for first. A fake backend records the lookups, so no hardware is needed.
 * Connections made by the factory go back through Platform::destroyDeviceConnection.
 */
#include "Platform.h"
#include "UsbPipeConnection.h"
#include "transport/LegacyConnection.h"
#include "transport/PelagoConnection.h"
#include "transport/QuimbyConnection.h"

#include "support/FakeDeviceBackend.h"

#include <gtest/gtest.h>

namespace {

enum class Kind { None, UsbPipe, Pelago, Quimby, Legacy };

// The first cast that succeeds decides. Null and a type outside the list both give None.
Kind kindOf(ZelvarDeviceConnection* connection) {
    if (connection == nullptr) {
        return Kind::None;
    }
    if (dynamic_cast<UsbPipeConnection*>(connection) != nullptr) {
        return Kind::UsbPipe;
    }
    if (dynamic_cast<PelagoConnection*>(connection) != nullptr) {
        return Kind::Pelago;
    }
    if (dynamic_cast<QuimbyConnection*>(connection) != nullptr) {
        return Kind::Quimby;
    }
    if (dynamic_cast<LegacyConnection*>(connection) != nullptr) {
        return Kind::Legacy;
    }
    return Kind::None;
}

TEST(ConnectionFactoryTest, EachModelGetsItsTransport) {
    struct Case {
        int model;
        Kind kind;
    };
    // Models 1 to 6 have a transport; 0 and the numbers from 7 up check the values on either side
    // of that range.
    const Case cases[] = {
        {1, Kind::UsbPipe}, {2, Kind::UsbPipe}, {3, Kind::Pelago}, {4, Kind::Quimby}, {5, Kind::Legacy},
        {6, Kind::Legacy},  {0, Kind::None},    {7, Kind::None},   {8, Kind::None},   {9, Kind::None},
    };
    ScopedFakeBackend fake;
    for (const Case& c : cases) {
        ZelvarDeviceConnection* connection =
            Platform::createDeviceConnection(static_cast<ZelvarDeviceModel>(c.model));
        EXPECT_EQ(kindOf(connection), c.kind) << "model " << c.model;
        Platform::destroyDeviceConnection(connection);
    }
    // Passes if destroying a null connection simply returns.
    Platform::destroyDeviceConnection(nullptr);
}

TEST(ConnectionFactoryTest, TransportsLookForTheirModelsProductIds) {
    struct Case {
        ZelvarDeviceModel model;
        uint16_t first;
        uint16_t second;
    };
    const Case cases[] = {
        {DeviceModel_Tarvik, 0x1321, 0x1320},
        {DeviceModel_OlrenSense, 0x131F, 0x131E},
        {DeviceModel_OldTarvik, 0x1316, 0x1320},
        {DeviceModel_OlrenClassic, 0x130C, 0x1320},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case starts with an empty log, so entries 0 and 1 belong to this
        // model.
        ScopedFakeBackend fake;
        ZelvarDeviceConnection* connection = Platform::createDeviceConnection(c.model);
        ASSERT_NE(connection, nullptr);
        // The fake lists no USB device, so the lookup for the first ID misses and the second must
        // be tried as well.
        EXPECT_FALSE(connection->exists());
        // Stops the test before the indexing below could run past the end of the log.
        ASSERT_GE(fake.backend.usbFinds.size(), 2u);
        EXPECT_EQ(fake.backend.usbFinds[0], (std::pair<uint16_t, uint16_t>{ZVR_VENDOR_ID, c.first}));
        EXPECT_EQ(fake.backend.usbFinds[1], (std::pair<uint16_t, uint16_t>{ZVR_VENDOR_ID, c.second}));
        Platform::destroyDeviceConnection(connection);
    }
}

} // namespace

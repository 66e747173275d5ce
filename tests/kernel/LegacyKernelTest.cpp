// The older mice through LegacyConnection: hidapi for their 1041-byte
// feature reports, libusb when they run firmware of the current generation.
#include "KernelDevices.h"
#include "KernelTestSupport.h"

#include "LegacyModel.h"
#include "devices/DeviceBase.h"
#include "devices/LegacyDevice.h"
#include "devices/ZelvarDeviceModel.h"
#include "transport/LegacyConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kerneltest {
namespace {

// Drives the older mice through LegacyConnection against emulated device nodes and checks which
// route each firmware is reached by. A test plugs a mouse into the testbed, opens the connection
// owned by the device object, and then compares what the device object reads with what the testbed
// counted: node opens, held claims and the current product ID. The mouse must be attached before
// the open, because the open searches the bus as it is at that moment.
constexpr int kLongReport = static_cast<int>(zvremu::legacy::kLongReport);
constexpr int kCommandInterface = 1;

// The word becomes the suffix of the generated test name, so it must be unique in the value list
// and hold only letters, digits and underscores.
std::string mouseName(const testing::TestParamInfo<OlderMouse>& info) {
    return info.param.word;
}

class LegacyKernelTest : public KernelTest, public testing::WithParamInterface<OlderMouse> {
protected:
    // The cast is unchecked, so the value list may name only models whose device object is a
    // LegacyDevice.
    LegacyDevice* legacy() const { return static_cast<LegacyDevice*>(device(GetParam().model)); }
    // This is the device object's own connection, which is why opening it here is enough for the
    // commands called on legacy().
    LegacyConnection* legacyConnection() const {
        return static_cast<LegacyConnection*>(legacy()->connection());
    }
};

TEST_P(LegacyKernelTest, TheOldFirmwareIsReachedThroughThe1041ByteInterface) {
    const OlderMouse& m = GetParam();
    ASSERT_TRUE(bed.attach(m.word));
    const std::vector<DeviceBackend::HidDeviceInfo> entries = backend->hidEnumerate(kVendor, 0);
    // The entry is picked by its report size alone, so the product ID, interface number and usage
    // page below remain real checks.
    auto command =
        std::find_if(entries.begin(), entries.end(), [](const DeviceBackend::HidDeviceInfo& entry) {
            return entry.maxFeatureReportSize == kLongReport;
        });
    // This has to stop the test, since the lines below dereference the iterator.
    ASSERT_NE(command, entries.end());
    EXPECT_EQ(command->productId, m.normalProductId);
    EXPECT_EQ(command->interfaceNumber, kCommandInterface);
    EXPECT_EQ(command->usagePage, 0xFF00);

    LegacyConnection* connection = legacyConnection();
    ASSERT_TRUE(connection->open());
    EXPECT_FALSE(connection->isWinConnection());
    EXPECT_EQ(connection->getConnectionMode(), LegacyConnection::ConnectionMode_Normal);
    EXPECT_TRUE(connection->hasReconnected());
    EXPECT_EQ(bed.opens(m.word, kCommandInterface), 1);
    // Interface 0 must stay untouched: the connection opens just the node that takes the long
    // reports.
    EXPECT_EQ(bed.opens(m.word, 0), 0);
    int app = 0;
    ASSERT_TRUE(legacy()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
    DeviceBase::FirmwareVersion version;
    ASSERT_TRUE(legacy()->getFirmwareVersion(version));
    EXPECT_EQ(version.major, m.major);
    EXPECT_EQ(version.minor, m.minor);
    ASSERT_TRUE(legacy()->checkBootLoaderType());
    EXPECT_EQ(legacy()->bootLoaderType(), 1);
}

TEST_P(LegacyKernelTest, BothBootLoaderTypesAreOpenedAndTold) {
    const OlderMouse& m = GetParam();
    // Both types appear under the same boot product ID, so only the query in checkBootLoaderType
    // can tell them apart.
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(
            bed.attach(m.word, zvremu::Mode::Boot, "{\"bootloaderType\":" + std::to_string(type) + "}"));
        EXPECT_EQ(bed.productId(m.word), m.bootProductId);
        LegacyConnection* connection = legacyConnection();
        ASSERT_TRUE(connection->open());
        EXPECT_EQ(connection->getConnectionMode(), LegacyConnection::ConnectionMode_BootLoader);
        int app = 0;
        ASSERT_TRUE(legacy()->readCurrentApp(app));
        EXPECT_EQ(app, 1);
        ASSERT_TRUE(legacy()->checkBootLoaderType());
        EXPECT_EQ(legacy()->bootLoaderType(), type);
        // Each pass ends closed and unplugged, so the second one attaches the same word afresh and
        // opens anew.
        connection->close();
        bed.detach(m.word);
    }
}

TEST_P(LegacyKernelTest, CurrentFirmwareIsReachedThroughTheInnerUsbPipe) {
    const OlderMouse& m = GetParam();
    ASSERT_TRUE(bed.attach(m.word, zvremu::Mode::Normal, "{\"firmware\":\"current\"}"));
    LegacyConnection* connection = legacyConnection();
    connection->hasReconnected(); // true from construction until asked once
    ASSERT_TRUE(connection->open());
    EXPECT_TRUE(connection->isWinConnection());
    // Only a HID open counts as reconnected.
    EXPECT_FALSE(connection->hasReconnected());
    // Claims are counted on the usbdevfs node, so 1 confirms the libusb route independently of
    // isWinConnection.
    EXPECT_EQ(bed.claims(m.word), 1);
    int app = 0;
    ASSERT_TRUE(legacy()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

TEST_P(LegacyKernelTest, AnOlderMouseUnpluggedWhileOpenFailsItsCommands) {
    const OlderMouse& m = GetParam();
    ASSERT_TRUE(bed.attach(m.word));
    ASSERT_TRUE(legacyConnection()->open());
    bed.detach(m.word);
    DeviceBase::FirmwareVersion version;
    EXPECT_FALSE(legacy()->getFirmwareVersion(version));
    // The connection is still open here, so the state is "not responding" and not "not open".
    EXPECT_EQ(legacy()->evaluateState(), DeviceBase::DeviceState_NotResponding);
    legacyConnection()->close();
    EXPECT_FALSE(legacyConnection()->open());
}

TEST_P(LegacyKernelTest, AModeSwitchComesBackUnderTheBootLoaderProductId) {
    const OlderMouse& m = GetParam();
    ASSERT_TRUE(bed.attach(m.word));
    ASSERT_TRUE(legacyConnection()->open());
    // The checks below follow without a wait or another open, so the switch must return only once
    // the mouse is back and connected again.
    ASSERT_TRUE(legacy()->switchCurrentApp(1, 10));
    EXPECT_EQ(bed.productId(m.word), m.bootProductId);
    EXPECT_EQ(legacyConnection()->getConnectionMode(), LegacyConnection::ConnectionMode_BootLoader);
    int app = 0;
    ASSERT_TRUE(legacy()->readCurrentApp(app));
    EXPECT_EQ(app, 1);

    ASSERT_TRUE(legacy()->switchCurrentApp(2, 10));
    EXPECT_EQ(bed.productId(m.word), m.normalProductId);
    ASSERT_TRUE(legacy()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

INSTANTIATE_TEST_SUITE_P(OlderMice, LegacyKernelTest, testing::Values(kOldTarvik, kOlrenClassic), mouseName);

} // namespace
} // namespace kerneltest

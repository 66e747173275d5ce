// The Pelago and the keyboard through their HID connections and
// SystemBackend's hidapi code, against hidraw nodes the emulator's models
// answer.
#include "KernelDevices.h"
#include "KernelTestSupport.h"

#include "KeyboardModel.h"
#include "MouseModel.h"
#include "devices/DeviceBase.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "devices/ZelvarDeviceModel.h"
#include "transport/PelagoConnection.h"
#include "transport/QuimbyConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kerneltest {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The interface numbers come from the emulator's models, so the lookups through byInterface and
// the counts asked of bed.opens follow a change of the models' numbering without an edit here.
constexpr int kPointerInterface = zvremu::MouseModel::kMouseInterface;
constexpr int kPelagoVendorInterface = zvremu::MouseModel::kVendorInterface;
constexpr int kKeyboardInterface = zvremu::KeyboardModel::kKeyboardInterface;
constexpr int kKeyboardCommandInterface = zvremu::KeyboardModel::kCommandInterface;
// One size serves both devices: the Pelago's whole input and output reports and the keyboard's
// feature reports. The raw buffers below are this long too.
constexpr int kReport = 64;

// With the default command of -1 the fault is tied to no command code, and with a count of 1 it is
// spent on one exchange. The tests rely on that: they arm a fault, see one failure and expect the
// next request to succeed.
zvremu::FaultSpec fault(const char* kind, int command = -1, int count = 1) {
    zvremu::FaultSpec spec;
    spec.kind = kind;
    spec.command = command;
    spec.count = count;
    return spec;
}

// Returns the first entry with that interface number, or null when there is none. Several entries
// may share a number, as hidapi lists nested collections separately. The pointer leads into
// `entries`, so the vector has to outlive it and stay unchanged.
const DeviceBackend::HidDeviceInfo* byInterface(const std::vector<DeviceBackend::HidDeviceInfo>& entries,
                                                int number) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [number](const DeviceBackend::HidDeviceInfo& entry) {
            return entry.interfaceNumber == number;
        });
    return it == entries.end() ? nullptr : &*it;
}

// The current-application query, framed for the Pelago's output report.
void currentAppReport(unsigned char* report) {
    // All 64 bytes are cleared first because callers pass an uninitialised array and use it again
    // after a read; leftovers would otherwise go out behind the four bytes set here.
    std::fill(report, report + kReport, 0);
    // hidapi takes the first byte of a written report as the report ID, so the length, the marker
    // and the command follow from byte 1 on.
    report[0] = zvremu::mouse::kHidReportId;
    report[1] = zvremu::mouse::kHidHeaderLength;
    report[2] = zvremu::mouse::kRequestMarker;
    report[3] = zvremu::mouse::CurrentApp;
}

class HidKernelTest : public KernelTest {
protected:
    MouseDevice* pelago() { return mouse(DeviceModel_Pelago); }
    // The cast is not checked at run time; it holds as long as the object kept for this model is a
    // KeyboardDevice.
    KeyboardDevice* keyboard() { return static_cast<KeyboardDevice*>(device(DeviceModel_Lumo)); }
};

// --- Pelago ----------------------------------------------------------------

TEST_F(HidKernelTest, ThePelagoShowsBothCollectionsWithReportSizesFromTheirDescriptors) {
    ASSERT_TRUE(bed.attach("pelago"));
    uint16_t release = 0;
    // The expected release number is read from the running model, so the comparison further down
    // holds whatever number the model carries.
    bed.withModel("pelago", [&](zvremu::DeviceModel& model) { release = model.release(); });

    const std::vector<DeviceBackend::HidDeviceInfo> entries =
        backend->hidEnumerate(kVendor, kPelagoProductId);
    // hidapi lists the pointer's nested collection too; the vendor
    // collection is there once.
    EXPECT_EQ(
        std::count_if(entries.begin(), entries.end(),
                      [](const DeviceBackend::HidDeviceInfo& entry) { return entry.usagePage == 0xFF00; }),
        1);
    for (const DeviceBackend::HidDeviceInfo& entry : entries) {
        // The equality works both ways: the vendor page must not turn up on another interface, and
        // the vendor interface must not show another page.
        EXPECT_EQ(entry.usagePage == 0xFF00, entry.interfaceNumber == kPelagoVendorInterface);
    }
    const DeviceBackend::HidDeviceInfo* vendor = byInterface(entries, kPelagoVendorInterface);
    const DeviceBackend::HidDeviceInfo* pointer = byInterface(entries, kPointerInterface);
    // These two have to end the test on failure, since the checks below dereference both pointers.
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(vendor->usagePage, 0xFF00);
    EXPECT_EQ(vendor->usage, 0xFF00);
    EXPECT_EQ(vendor->maxInputReportSize, kReport);
    EXPECT_EQ(vendor->maxOutputReportSize, kReport);
    EXPECT_EQ(vendor->maxFeatureReportSize, 0);
    EXPECT_EQ(vendor->releaseNumber, release);
    EXPECT_EQ(pointer->usagePage, 0x01);
    EXPECT_EQ(pointer->usage, 0x02);
    EXPECT_EQ(pointer->maxInputReportSize, 8);
    EXPECT_EQ(pointer->maxOutputReportSize, 0);
    EXPECT_NE(vendor->path, pointer->path);
    // The boot product ID belongs to the other mode and must not be listed now. In the next call a
    // product ID of 0 is hidapi's wildcard, so the foreign vendor ID alone has to keep the list
    // empty.
    EXPECT_TRUE(backend->hidEnumerate(kVendor, kPelagoBootProductId).empty());
    EXPECT_TRUE(backend->hidEnumerate(0x1234, 0).empty());
}

TEST_F(HidKernelTest, ThePelagoIsDrivenThroughItsVendorCollection) {
    ASSERT_TRUE(bed.attach("pelago"));
    ZelvarDeviceConnection* connection = pelago()->connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->exists());
    ASSERT_TRUE(connection->open());
    // Both interfaces carry the same vendor and product ID, so it takes the count for each to show
    // that the connection chose the vendor collection and left the pointer's node alone.
    EXPECT_EQ(bed.opens("pelago", kPelagoVendorInterface), 1);
    EXPECT_EQ(bed.opens("pelago", kPointerInterface), 0);

    int app = 0;
    ASSERT_TRUE(pelago()->readCurrentApp(app));
    // Application 2 is the one that runs under the normal product ID; the mode-switch test below
    // sees application 1 under the boot product ID.
    EXPECT_EQ(app, 2);
    DeviceBase::DeviceVersion version;
    ASSERT_TRUE(pelago()->getDeviceVersion(version));
    EXPECT_EQ(version.vendorId, kVendor);
    EXPECT_EQ(version.productId, kPelagoProductId);
    EXPECT_EQ(pelago()->evaluateState(), DeviceBase::DeviceState_NormalMode);
}

TEST_F(HidKernelTest, NoPelagoAttachedIsNeitherFoundNorOpened) {
    // With the keyboard attached the bus is not empty, so the search has to turn down a device
    // that is present but has other IDs.
    ASSERT_TRUE(bed.attach("lumo"));
    PelagoConnection connection(kVendor, kPelagoProductId, kPelagoBootProductId);
    CaptureStdout();
    EXPECT_FALSE(connection.exists());
    EXPECT_FALSE(connection.open());
    // An absent mouse is an ordinary case: both calls report it by their result and print nothing.
    EXPECT_EQ(GetCapturedStdout(), "");
}

// The Pelago waits 20 s for a reply; the backend's read is the same hidapi
// call with a time-out short enough for a test.
TEST_F(HidKernelTest, AReportHeldBackEndsTheReadAtItsTimeOut) {
    ASSERT_TRUE(bed.attach("pelago"));
    const std::vector<DeviceBackend::HidDeviceInfo> entries =
        backend->hidEnumerate(kVendor, kPelagoProductId);
    const DeviceBackend::HidDeviceInfo* vendor = byInterface(entries, kPelagoVendorInterface);
    ASSERT_NE(vendor, nullptr);
    const DeviceBackend::Handle handle = backend->hidOpenPath(vendor->path);
    ASSERT_NE(handle, 0);
    ASSERT_TRUE(bed.fault("pelago", fault("no-reply", zvremu::mouse::CurrentApp)));

    unsigned char report[kReport];
    currentAppReport(report);
    ASSERT_EQ(backend->hidWrite(handle, report, kReport), kReport);
    const auto start = std::chrono::steady_clock::now();
    // A result of 0 means that the time ran out with no report, as opposed to the negative value
    // hidapi returns for an error.
    EXPECT_EQ(backend->hidReadTimeout(handle, report, kReport, 150), 0);
    // The lower bound allows 10 ms of slack under the 150 ms asked for; the upper one leaves room
    // for a busy machine.
    EXPECT_GE(elapsedMs(start), 140);
    EXPECT_LT(elapsedMs(start), 2000);

    // The next request gets its own reply, whole.
    currentAppReport(report);
    ASSERT_EQ(backend->hidWrite(handle, report, kReport), kReport);
    ASSERT_EQ(backend->hidReadTimeout(handle, report, kReport, 1000), kReport);
    EXPECT_EQ(report[0], zvremu::mouse::kHidReportId);
    EXPECT_EQ(report[zvremu::mouse::kHidInCommand], zvremu::mouse::CurrentApp);
    EXPECT_EQ(report[zvremu::mouse::kHidInResult1], 2);
    backend->hidClose(handle);
}

TEST_F(HidKernelTest, AReplyCutShortFailsTheExchange) {
    ASSERT_TRUE(bed.attach("pelago"));
    ASSERT_TRUE(pelago()->connection()->open());
    // The report keeps its 64 bytes; its length byte says less than a header.
    zvremu::FaultSpec cut = fault("wrong-length", zvremu::mouse::CurrentApp);
    cut.length = 3;
    ASSERT_TRUE(bed.fault("pelago", cut));
    int app = 0;
    // The fault is spent on the first read. The second succeeds without a reopening in between, so
    // a malformed reply must not leave the connection unusable.
    EXPECT_FALSE(pelago()->readCurrentApp(app));
    EXPECT_TRUE(pelago()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

TEST_F(HidKernelTest, APelagoUnpluggedWhileOpenFailsAtOnceAndIsGoneAfterClose) {
    ASSERT_TRUE(bed.attach("pelago"));
    ZelvarDeviceConnection* connection = pelago()->connection();
    ASSERT_TRUE(connection->open());
    bed.detach("pelago");

    // The buffer starts at the request marker. The report ID and length byte that currentAppReport
    // puts in front are left to the connection, which frames the request itself.
    unsigned char buffer[kReport] = {zvremu::mouse::kRequestMarker, zvremu::mouse::CurrentApp};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->transfer(buffer, zvremu::mouse::kHidHeaderLength,
                                   ZelvarDeviceConnection::TransferType_Normal),
              -1);
    EXPECT_LT(elapsedMs(start), 2000);
    EXPECT_EQ(pelago()->evaluateState(), DeviceBase::DeviceState_NotResponding);
    // The stale handle is given up first, so the two checks that follow have to search for the
    // device anew.
    connection->close();
    EXPECT_FALSE(connection->exists());
    EXPECT_FALSE(connection->open());
}

TEST_F(HidKernelTest, AnUnplugEndsAReadThatWaitsForAHeldBackReply) {
    ASSERT_TRUE(bed.attach("pelago"));
    ZelvarDeviceConnection* connection = pelago()->connection();
    ASSERT_TRUE(connection->open());
    ASSERT_TRUE(bed.fault("pelago", fault("no-reply", zvremu::mouse::CurrentApp)));
    // readCurrentApp blocks this thread, so the unplugging needs one of its own. The 100 ms give
    // the request time to go out and the read time to start waiting.
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bed.detach("pelago");
    });
    int app = 0;
    const auto start = std::chrono::steady_clock::now();
    // This must stay an EXPECT: an ASSERT would return before the join, and destroying a thread
    // that is still joinable ends the whole program.
    EXPECT_FALSE(pelago()->readCurrentApp(app));
    unplug.join();
    // Long before the 20-second time-out.
    EXPECT_LT(elapsedMs(start), 2000);
}

TEST_F(HidKernelTest, APelagoModeSwitchReEnumeratesUnderTheOtherProductId) {
    ASSERT_TRUE(bed.attach("pelago"));
    ASSERT_TRUE(pelago()->connection()->open());

    ASSERT_TRUE(pelago()->switchCurrentApp(1, 10));
    // The first attachment counts as one appearance, so 2 means that the device left and came back
    // once.
    EXPECT_EQ(bed.appearances("pelago"), 2);
    EXPECT_EQ(bed.productId("pelago"), kPelagoBootProductId);
    EXPECT_TRUE(backend->hidEnumerate(kVendor, kPelagoProductId).empty());
    EXPECT_EQ(bed.opens("pelago", kPelagoVendorInterface), 1);
    int app = 0;
    // The test does not call open() again; the switch itself has to leave the connection on the
    // node that appeared under the new product ID.
    ASSERT_TRUE(pelago()->readCurrentApp(app));
    EXPECT_EQ(app, 1);

    // The way back is tried as well, because the device must now be found starting from the boot
    // product ID.
    ASSERT_TRUE(pelago()->switchCurrentApp(2, 10));
    EXPECT_EQ(bed.productId("pelago"), kPelagoProductId);
    ASSERT_TRUE(pelago()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

// --- keyboard --------------------------------------------------------------

TEST_F(HidKernelTest, OnlyTheKeyboardInterfaceWith64ByteFeatureReportsIsOpened) {
    ASSERT_TRUE(bed.attach("lumo"));
    const std::vector<DeviceBackend::HidDeviceInfo> entries =
        backend->hidEnumerate(kKeyboardVendor, kKeyboardProductId);
    ASSERT_EQ(entries.size(), 2u);
    const DeviceBackend::HidDeviceInfo* keys = byInterface(entries, kKeyboardInterface);
    const DeviceBackend::HidDeviceInfo* commands = byInterface(entries, kKeyboardCommandInterface);
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(keys->usagePage, 0x01);
    EXPECT_EQ(keys->usage, 0x06);
    EXPECT_EQ(keys->maxInputReportSize, 8);
    EXPECT_EQ(keys->maxOutputReportSize, 1);
    // The feature report size tells the two keyboard interfaces apart: 0 here, 64 on the one that
    // takes commands.
    EXPECT_EQ(keys->maxFeatureReportSize, 0);
    EXPECT_EQ(commands->maxFeatureReportSize, kReport);
    EXPECT_EQ(commands->maxInputReportSize, 0);

    ZelvarDeviceConnection* connection = keyboard()->connection();
    ASSERT_TRUE(connection->open());
    EXPECT_EQ(bed.opens("lumo", kKeyboardCommandInterface), 1);
    EXPECT_EQ(bed.opens("lumo", kKeyboardInterface), 0);
    int app = 0;
    ASSERT_TRUE(keyboard()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
    EXPECT_EQ(keyboard()->evaluateState(), DeviceBase::DeviceState_NormalMode);
    uint16_t release = 0;
    bed.withModel("lumo", [&](zvremu::DeviceModel& model) { release = model.release(); });
    EXPECT_EQ(static_cast<QuimbyConnection*>(connection)->getVersion(), release);
}

TEST_F(HidKernelTest, AFeatureReportTheKeyboardRefusesOrCutsShortFailsTheCommand) {
    ASSERT_TRUE(bed.attach("lumo"));
    ASSERT_TRUE(keyboard()->connection()->open());
    DeviceBase::FirmwareVersion version;
    // This fault names no command, so it hits whatever request comes next; nothing else may talk
    // to the keyboard between arming it and the call it is meant for.
    ASSERT_TRUE(bed.fault("lumo", fault("no-reply")));
    EXPECT_FALSE(keyboard()->getFirmwareVersion(version));
    ASSERT_TRUE(bed.fault("lumo", fault("wrong-length")));
    EXPECT_FALSE(keyboard()->getFirmwareVersion(version));
    ASSERT_TRUE(keyboard()->getFirmwareVersion(version));
    EXPECT_EQ(version.major, 1);
}

TEST_F(HidKernelTest, AKeyboardUnpluggedWhileOpenNoLongerResponds) {
    ASSERT_TRUE(bed.attach("lumo"));
    ZelvarDeviceConnection* connection = keyboard()->connection();
    ASSERT_TRUE(connection->open());
    bed.detach("lumo");
    DeviceBase::FirmwareVersion version;
    EXPECT_FALSE(keyboard()->getFirmwareVersion(version));
    EXPECT_FALSE(static_cast<QuimbyConnection*>(connection)->isConnected());
    EXPECT_EQ(keyboard()->evaluateState(), DeviceBase::DeviceState_NotResponding);
    // Closing first makes sure that open() cannot succeed merely because the connection still
    // counts as open.
    connection->close();
    EXPECT_FALSE(connection->open());
}

TEST_F(HidKernelTest, AKeyboardModeSwitchReEnumeratesAndIsOpenedAgain) {
    ASSERT_TRUE(bed.attach("lumo"));
    ASSERT_TRUE(keyboard()->connection()->open());
    ASSERT_TRUE(keyboard()->switchCurrentApp(1, 10));
    int app = 0;
    // As with the Pelago, the reopening is the switch's own work: the connection is open again
    // although the test called open() just once, before the switch.
    EXPECT_TRUE(keyboard()->connection()->isOpen());
    EXPECT_EQ(bed.appearances("lumo"), 2);
    ASSERT_TRUE(keyboard()->readCurrentApp(app));
    EXPECT_EQ(app, 1);
    // The state follows the application: the same call gave the normal mode while application 2
    // was running.
    EXPECT_EQ(keyboard()->evaluateState(), DeviceBase::DeviceState_BootMode);
}

} // namespace
} // namespace kerneltest

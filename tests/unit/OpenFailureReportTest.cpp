/*
 * Checks how a failed device open is described and where that description appears. The connections
 * return a kind and a text in their ZvStatus and print nothing, while DeviceConnectionTask writes
 * the text to stdout when it has changed. The first tests swap a fake into the process-wide
 * DeviceBackend slot, which has to be put back before the fake dies. The later ones install a
 * scripted connection in the device list and compare the task's output pass by pass.
 */
#include "transport/OpenFailureReport.h"

#include "Platform.h"
#include "UsbPipeConnection.h"
#include "devices/DeviceList.h"
#include "support/FakeDeviceBackend.h"
#include "support/ScriptedDeviceList.h"
#include "tasks/DeviceConnectionTask.h"
#include "transport/PelagoConnection.h"

#include <gtest/gtest.h>

#include <string>

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

constexpr uint16_t kVendor = ZVR_VENDOR_ID;
constexpr const char* kRuleFile = "70-zvr.rules";

class BackendTest : public ::testing::Test {
protected:
    // setInstance hands back the backend it replaces, kept so that TearDown can restore it.
    void SetUp() override { previous = DeviceBackend::setInstance(&backend); }
    // Runs before the fixture's members are destroyed, so the global pointer never outlives the
    // fake it points to.
    void TearDown() override { DeviceBackend::setInstance(previous); }

    FakeDeviceBackend backend;
    DeviceBackend* previous = nullptr;
};

TEST_F(BackendTest, AUsbDeviceWithoutPermissionNamesTheRuleFile) {
    backend.usbDevices.push_back(
        {kVendor, 0x1321, DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Access});
    UsbPipeConnection connection(kVendor, 0x1321, 0x1320);
    CaptureStdout();
    const ZvStatus opened = connection.open();
    // The capture is ended before the ASSERT, which returns early on failure and would otherwise
    // leave stdout redirected.
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ZvError::Kind_NoPermission);
    const std::string out = opened.error().reason();
    // rfind with position 0 can match only at the start, so this is a prefix test. The hex is -3
    // shown as an unsigned 32-bit number.
    EXPECT_EQ(out.rfind("Could not open device (error: fffffffd)\n", 0), 0u) << out;
    EXPECT_NE(out.find("No permission to open USB device 3e5a:1321."), std::string::npos) << out;
    EXPECT_NE(out.find(kRuleFile), std::string::npos) << out;
    EXPECT_NE(out.find("only root"), std::string::npos) << out;
}

TEST_F(BackendTest, ABusyUsbDeviceSaysNothingAboutPermissions) {
    backend.usbDevices.push_back(
        {kVendor, 0x1321, DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Busy});
    UsbPipeConnection connection(kVendor, 0x1321, 0x1320);
    const ZvStatus opened = connection.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ZvError::Kind_Busy);
    // The whole text is compared, so any permission advice mixed into it would fail. reason() ends
    // without a newline, hence the one added here.
    EXPECT_EQ(opened.error().reason() + "\n",
              "Could not open device (error: fffffffa)\n"
              "The device is in use by another program; stop `zvr server run` (or "
              "`systemctl --user stop zvr`) to use it from the console.\n");
}

// A HID node that enumerates but that the system does not let us open.
class NoPermissionBackend : public FakeDeviceBackend {
public:
    // Tests change this between opens to make the same node fail in another way.
    HidOpenFailure failure = HidOpen_NoPermission;
    // The zero handle signals the failure, and the cause travels back through the reference.
    Handle hidOpenPathWithReason(const std::string&, HidOpenFailure& reason) override {
        reason = failure;
        return 0;
    }
};

TEST(HidOpenFailure, PermissionBusyAndOtherFailuresAreToldApart) {
    NoPermissionBackend backend;
    backend.addHid("/dev/hidraw4", kVendor, 0x1323, 64, 0xFF00, 0xFF00);
    DeviceBackend* previous = DeviceBackend::setInstance(&backend);
    {
        // The inner block destroys the connection while the fake backend is still installed; only
        // then is the previous one restored.
        PelagoConnection connection(kVendor, 0x1323, 0x1322);
        // Gives an unexpected success a readable value, since error() is meaningful only for a
        // failed status.
        const auto reasonOf = [](const ZvStatus& status) {
            return status ? std::string("(opened)") : status.error().reason() + "\n";
        };
        CaptureStdout();
        const std::string denied = reasonOf(connection.open());
        EXPECT_EQ(GetCapturedStdout(), ""); // the caller says it
        EXPECT_EQ(denied.rfind("No permission to open /dev/hidraw4.", 0), 0u) << denied;
        EXPECT_NE(denied.find(kRuleFile), std::string::npos) << denied;

        // The same connection is opened again, so a failed open must not stick: the second attempt
        // has to pick up the new cause.
        backend.failure = DeviceBackend::HidOpen_Busy;
        EXPECT_EQ(reasonOf(connection.open()),
                  "Could not open HID device /dev/hidraw4.\n" + OpenFailureReport::inUse());

        backend.failure = DeviceBackend::HidOpen_Failed;
        // With no known cause the first line stands alone, without advice.
        EXPECT_EQ(reasonOf(connection.open()), "Could not open HID device /dev/hidraw4.\n");
    }
    DeviceBackend::setInstance(previous);
}

// An attached device that another program holds (or that we may not use):
// every open fails with the same words until the test says otherwise.
class RefusingConnection : public ZelvarDeviceConnection {
public:
    // Absent differs from Refuse in that exists() turns false as well.
    enum Behaviour { Refuse, Absent, Open };
    Behaviour behaviour = Refuse;
    // Ends in a newline so that it can be compared directly with what the task prints.
    std::string reason = "Could not open device (error: fffffffa)\n";
    // Counts attempts, failed ones included, which shows that silence does not mean the task
    // stopped trying.
    int opens = 0;
    bool open_ = false;

    bool exists() override { return behaviour != Absent; }
    ZvStatus open() override {
        ++opens;
        // Set before the outcomes branch, so a failed attempt also clears an earlier open state.
        open_ = behaviour == Open;
        if (behaviour == Refuse)
            return {ZvError::Kind_Busy, reason};
        if (behaviour == Absent)
            return {ZvError::Kind_NoDevice, "The device is not attached."};
        return {};
    }
    bool isOpen() override { return open_; }
    void close() override { open_ = false; }
    ZvStatus reconnect() override { return {ZvError::Kind_Unsupported, "no re-enumeration"}; }
};

class RepeatedOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device gets the connection through adoptConnection and nothing here deletes it; the
        // raw pointer is kept only to steer and inspect it.
        connection = new RefusingConnection;
        DeviceList::findByModelEx(DeviceModel_Tarvik)->adoptConnection(connection);
    }
    // Runs one round of the task and returns just what that round printed. The change flag is
    // raised each time so that the round looks at the devices again.
    std::string pass() {
        CaptureStdout();
        Platform::setDevicesChanged();
        task.run();
        return GetCapturedStdout();
    }

    ScriptedDeviceList devices; // every other device: closed and silent
    RefusingConnection* connection = nullptr;
    DeviceConnectionTask task{nullptr, nullptr, nullptr, 300};
};

TEST_F(RepeatedOpenTest, AFailingOpenIsReportedOnceUntilItChanges) {
    const std::string busy = connection->reason;
    EXPECT_EQ(pass(), busy);
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(connection->opens, 3); // still tried on every pass

    // Only the text differs, the kind is still Kind_Busy, so comparing kinds alone would miss this
    // change.
    connection->reason = "Could not open device (error: fffffffd)\n";
    EXPECT_EQ(pass(), connection->reason); // failing otherwise is news
    EXPECT_EQ(pass(), "");

    connection->behaviour = RefusingConnection::Open;
    EXPECT_EQ(pass(), "");
    // Without this, isOpen() would still be true going into the next pass.
    connection->close();
    connection->behaviour = RefusingConnection::Refuse;
    EXPECT_EQ(pass(), connection->reason); // it had opened in between
    EXPECT_EQ(pass(), "");

    // The same reason was silent one pass earlier, so its return below can come only from the
    // absence having cleared what was remembered.
    connection->behaviour = RefusingConnection::Absent;
    EXPECT_EQ(pass(), "");
    connection->behaviour = RefusingConnection::Refuse;
    EXPECT_EQ(pass(), connection->reason); // unplugged and back
}

// Repeats are dropped by the task, not by the status: two direct opens both carry the full reason.
// The status drops the text's final newline, which is why one is added back for the comparison.
TEST_F(RepeatedOpenTest, EveryOpenStillSaysWhy) {
    CaptureStdout();
    const ZvStatus first = connection->open();
    const ZvStatus second = connection->open();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(first.error().reason() + "\n", connection->reason);
    EXPECT_EQ(second.error().reason() + "\n", connection->reason);
}

} // namespace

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

TEST(OpenFailureReport, ACaptureKeepsTheTextOffTheConsole) {
    CaptureStdout();
    std::string captured;
    {
        OpenFailureReport::Capture capture;
        OpenFailureReport::say("Could not open HID device /dev/hidraw7.\n");
        captured = capture.text();
    }
    OpenFailureReport::say("after\n");
    EXPECT_EQ(GetCapturedStdout(), "after\n");
    EXPECT_EQ(captured, "Could not open HID device /dev/hidraw7.\n");
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override { previous = DeviceBackend::setInstance(&backend); }
    void TearDown() override { DeviceBackend::setInstance(previous); }

    FakeDeviceBackend backend;
    DeviceBackend* previous = nullptr;
};

TEST_F(BackendTest, AUsbDeviceWithoutPermissionNamesTheRuleFile) {
    backend.usbDevices.push_back(
        {kVendor, 0x1321, DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Access});
    UsbPipeConnection connection(kVendor, 0x1321, 0x1320);
    CaptureStdout();
    EXPECT_FALSE(connection.open());
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("Could not open device (error: fffffffd)\n", 0), 0u) << out;
    EXPECT_NE(out.find("No permission to open USB device 3e5a:1321."), std::string::npos) << out;
    EXPECT_NE(out.find(kRuleFile), std::string::npos) << out;
    EXPECT_NE(out.find("only root"), std::string::npos) << out;
}

TEST_F(BackendTest, ABusyUsbDeviceSaysNothingAboutPermissions) {
    backend.usbDevices.push_back(
        {kVendor, 0x1321, DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Busy});
    UsbPipeConnection connection(kVendor, 0x1321, 0x1320);
    CaptureStdout();
    EXPECT_FALSE(connection.open());
    EXPECT_EQ(GetCapturedStdout(), "Could not open device (error: fffffffa)\n"
                                   "The device is in use by another program; stop `zvr server run` (or "
                                   "`systemctl --user stop zvr`) to use it from the console.\n");
}

// A HID node that enumerates but that the system does not let us open.
class NoPermissionBackend : public FakeDeviceBackend {
public:
    HidOpenFailure failure = HidOpen_NoPermission;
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
        PelagoConnection connection(kVendor, 0x1323, 0x1322);
        CaptureStdout();
        EXPECT_FALSE(connection.open());
        const std::string denied = GetCapturedStdout();
        EXPECT_EQ(denied.rfind("No permission to open /dev/hidraw4.", 0), 0u) << denied;
        EXPECT_NE(denied.find(kRuleFile), std::string::npos) << denied;

        backend.failure = DeviceBackend::HidOpen_Busy;
        CaptureStdout();
        EXPECT_FALSE(connection.open());
        EXPECT_EQ(GetCapturedStdout(),
                  "Could not open HID device /dev/hidraw4.\n" + OpenFailureReport::inUse());

        backend.failure = DeviceBackend::HidOpen_Failed;
        CaptureStdout();
        EXPECT_FALSE(connection.open());
        EXPECT_EQ(GetCapturedStdout(), "Could not open HID device /dev/hidraw4.\n");
    }
    DeviceBackend::setInstance(previous);
}

// An attached device that another program holds (or that we may not use):
// every open fails with the same words until the test says otherwise.
class RefusingConnection : public ZelvarDeviceConnection {
public:
    enum Behaviour { Refuse, Absent, Open };
    Behaviour behaviour = Refuse;
    std::string reason = "Could not open device (error: fffffffa)\n";
    int opens = 0;
    bool open_ = false;

    bool exists() override { return behaviour != Absent; }
    bool open() override {
        ++opens;
        if (behaviour == Refuse)
            OpenFailureReport::say(reason);
        open_ = behaviour == Open;
        return open_;
    }
    bool isOpen() override { return open_; }
    void close() override { open_ = false; }
    bool reconnect() override { return false; }
};

class RepeatedOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = new RefusingConnection;
        DeviceList::findByModelEx(DeviceModel_Tarvik)->adoptConnection(connection);
    }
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

    connection->reason = "Could not open device (error: fffffffd)\n";
    EXPECT_EQ(pass(), connection->reason); // failing otherwise is news
    EXPECT_EQ(pass(), "");

    connection->behaviour = RefusingConnection::Open;
    EXPECT_EQ(pass(), "");
    connection->close();
    connection->behaviour = RefusingConnection::Refuse;
    EXPECT_EQ(pass(), connection->reason); // it had opened in between
    EXPECT_EQ(pass(), "");

    connection->behaviour = RefusingConnection::Absent;
    EXPECT_EQ(pass(), "");
    connection->behaviour = RefusingConnection::Refuse;
    EXPECT_EQ(pass(), connection->reason); // unplugged and back
}

TEST_F(RepeatedOpenTest, TheConsoleStillHearsEveryFailure) {
    CaptureStdout();
    connection->open();
    connection->open();
    EXPECT_EQ(GetCapturedStdout(), connection->reason + connection->reason);
}

} // namespace

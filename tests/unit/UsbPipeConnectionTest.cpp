/*
 * Runs a USB pipe connection against a fake device backend and checks the choice of product id,
 * request and reply exchanges, the draining of stale messages, error reports and closing. Tests
 * script the device through the backend's lists and then read back the opens, searches, reads and
 * writes it recorded. A message put in pipe can be read at once, whereas one put in answers comes
 * only as the reply to a write. Stdout is captured because a failed open or transfer must stay
 * silent and be told through its status or lastError(), while the drain prints its warnings.
 */
#include "UsbPipeConnection.h"

#include "support/FakeDeviceBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = FakeDeviceBackend::Bytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint16_t kVendor = 0x3E5A;
constexpr uint16_t kFirst = 0x1321;
constexpr uint16_t kSecond = 0x1320;

// The id is the second byte of the message in hex, so the stale {0x01, 0x77, 0x00, 0x00} gives id
// 77 and size 4.
const std::string kStaleWarning = "Warning: Unexpected messages in the USB pipe [id: 77 size: 4 bytes].\n";

// Counts hits that do not overlap, as each search resumes behind the previous match. part must not
// be empty: with a step of zero the same place would be found for ever.
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class UsbPipeConnectionTest : public testing::Test {
protected:
    // Only lists a device in the fake; nothing is opened. The defaults describe one that opens
    // without error, and a test passes another result to script a refusal.
    void attach(uint16_t productId, DeviceBackend::UsbOpenResult result = DeviceBackend::UsbOpen_Opened,
                int error = DeviceBackend::UsbError_None) {
        fake.backend.usbDevices.push_back({kVendor, productId, result, error});
    }

    // ASSERT_TRUE leaves only this helper when it fails, so the calling test would still run on
    // with a closed connection.
    void openConnection() {
        attach(kFirst);
        ASSERT_TRUE(connection.open());
    }

    // Declared before connection because members are built in this order and destroyed in reverse:
    // the fake is in place for the connection's whole life.
    ScopedFakeBackend fake;
    UsbPipeConnection connection{kVendor, kFirst, kSecond};
};

TEST_F(UsbPipeConnectionTest, OpensTheFirstProductIdAndFallsBackToTheSecond) {
    struct Case {
        std::vector<uint16_t> attached;
        bool opens;
        uint16_t openedProductId;
    };
    // The third case attaches the second id ahead of the first and still expects the first: the
    // order of the constructor's arguments decides, not the order of the devices.
    const Case cases[] = {
        {{kFirst}, true, kFirst},
        {{kSecond}, true, kSecond},
        {{kSecond, kFirst}, true, kFirst},
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        // A fake of its own for each case, so devices and recorded opens of the previous case
        // cannot count here.
        ScopedFakeBackend local;
        for (uint16_t productId : c.attached) {
            local.backend.usbDevices.push_back({kVendor, productId});
        }
        UsbPipeConnection usb(kVendor, kFirst, kSecond);
        CaptureStdout();
        EXPECT_EQ(usb.exists(), c.opens);
        EXPECT_EQ(static_cast<bool>(usb.open()), c.opens);
        EXPECT_EQ(usb.isOpen(), c.opens);
        EXPECT_EQ(GetCapturedStdout(), "");
        if (c.opens) {
            // One open in total, although exists() ran before open(): asking must not open the
            // device.
            ASSERT_EQ(local.backend.usbOpens.size(), 1u);
            EXPECT_EQ(local.backend.usbOpens[0].second, c.openedProductId);
        } else {
            EXPECT_TRUE(local.backend.usbOpens.empty());
        }
    }
}

TEST_F(UsbPipeConnectionTest, ExistsOnAnOpenConnectionDoesNotSearch) {
    openConnection();
    // Forgets the searches made while opening, so that the check below sees only what exists()
    // does.
    fake.backend.usbFinds.clear();
    fake.backend.usbDevices.clear(); // even a vanished device: the open handle decides
    EXPECT_TRUE(connection.exists());
    EXPECT_TRUE(fake.backend.usbFinds.empty());
}

TEST_F(UsbPipeConnectionTest, RefusedExclusiveOpenSaysTheErrorCode) {
    attach(kFirst, DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Busy);
    CaptureStdout();
    const ZvStatus opened = connection.open();
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ZvError::Kind_Busy);
    // The error code is shown as unsigned 32-bit hex: fffffffa is -6. The hint for the busy device
    // follows on a second line of the same reason.
    EXPECT_EQ(opened.error().reason(), "Could not open device (error: fffffffa)\n"
                                       "The device is in use by another program; stop `zvr server run` (or "
                                       "`systemctl --user stop zvr`) to use it from the console.");
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(UsbPipeConnectionTest, DeviceWithoutSecondInterfaceFailsSilently) {
    attach(kFirst, DeviceBackend::UsbOpen_NoInterface);
    CaptureStdout();
    EXPECT_FALSE(connection.open());
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(UsbPipeConnectionTest, ClosedConnectionReportsInvalidHandleWithoutOpening) {
    // A device is attached on purpose: the empty open list at the end then shows that neither
    // transfer() nor flushTransfers() opens it on demand.
    attach(kFirst);
    unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};
    CaptureStdout();
    // A closed connection gives 0, unlike the -1 of a failed write or read on an open one.
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), 0);
    EXPECT_EQ(connection.lastError().reason(), "Failed to transfer to USB message - Invalid Handle");
    connection.flushTransfers();
    // The drain's warning is no failure of a request: it is still printed.
    EXPECT_EQ(GetCapturedStdout(), "Failed to flush USB messages - Invalid Handle\n");
    EXPECT_TRUE(fake.backend.usbOpens.empty());
    EXPECT_TRUE(fake.backend.usbWrites.empty());
}

TEST_F(UsbPipeConnectionTest, ExchangeWritesPipeTwoAndReadsTheReplyWithTheTypesTimeOut) {
    struct Case {
        ZelvarDeviceConnection::TransferType type;
        unsigned timeoutMs;
    };
    const Case cases[] = {
        {ZelvarDeviceConnection::TransferType_Normal, 5000},
        {ZelvarDeviceConnection::TransferType_Long, 20000},
        {ZelvarDeviceConnection::TransferType_FlushFirst, 20000},
    };
    openConnection();
    for (const Case& c : cases) {
        fake.backend.usbReads.clear();
        fake.backend.usbWriteTimeouts.clear();
        fake.backend.answers.push_back({0x01, 0x10, 0x02, 0x00, 0x02, 0x00});
        unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};
        CaptureStdout();
        EXPECT_EQ(connection.transfer(buffer, 4, c.type), 6);
        EXPECT_EQ(GetCapturedStdout(), "");
        // The reply overwrites the request in the same buffer, here with 6 bytes where 4 were
        // sent.
        EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{0x01, 0x10, 0x02, 0x00, 0x02, 0x00}));
        ASSERT_FALSE(fake.backend.usbReads.empty());
        // The last entries count because FlushFirst drains before it writes: its earlier reads
        // carry the short drain time-out, and just the final one waits for the reply.
        EXPECT_EQ(fake.backend.usbWriteTimeouts.back(), c.timeoutMs);
        EXPECT_EQ(fake.backend.usbReads.back().timeoutMs, c.timeoutMs);
        // A read asks for 64 bytes whatever the request's length, so a caller's buffer must hold
        // 64 even to send 4.
        EXPECT_EQ(fake.backend.usbReads.back().capacity, 64);
    }
}

TEST_F(UsbPipeConnectionTest, WriteOnlyReturnsTheHeaderLengthWithoutReading) {
    openConnection();
    // The result stays 4 for all three lengths, so it does not tell how much was sent; only the
    // recorded write shows the full length.
    for (int length : {4, 10, 64}) {
        unsigned char buffer[64] = {0x01, 0x0B, 0x02, 0x00};
        EXPECT_EQ(connection.transfer(buffer, length, ZelvarDeviceConnection::TransferType_WriteOnly), 4)
            << "length " << length;
        EXPECT_EQ(fake.backend.usbWrites.back().size(), static_cast<size_t>(length));
    }
    EXPECT_TRUE(fake.backend.usbReads.empty());
}

TEST_F(UsbPipeConnectionTest, RequestLongerThanAMessageFailsWithoutWriting) {
    openConnection();
    unsigned char buffer[128] = {};
    // 65 is one more than the longest request sent above. The buffer is larger still, so the
    // refusal rests on the length alone and comes before any write.
    EXPECT_EQ(connection.transfer(buffer, 65, ZelvarDeviceConnection::TransferType_Normal), -1);
    EXPECT_TRUE(fake.backend.usbWrites.empty());
}

TEST_F(UsbPipeConnectionTest, FailedWriteOrReadKeepsTheCodeAndFails) {
    openConnection();
    unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};

    fake.backend.writeError = DeviceBackend::UsbError_Pipe;
    CaptureStdout();
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), -1);
    // fffffff7 is -9, and the fffffff9 of the timed-out read below is -7. Both failures share the
    // wording, so the code and kind() tell them apart.
    EXPECT_EQ(connection.lastError().reason(), "Failed to write to USB pipe (Code fffffff7).");
    EXPECT_EQ(connection.lastError().kind(), ZvError::Kind_Io);

    fake.backend.writeError = DeviceBackend::UsbError_None; // nothing answers: the read times out
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), -1);
    EXPECT_EQ(connection.lastError().reason(), "Failed to write to USB pipe (Code fffffff9).");
    EXPECT_EQ(connection.lastError().kind(), ZvError::Kind_Timeout);
    EXPECT_EQ(GetCapturedStdout(), ""); // the caller says it
    EXPECT_TRUE(connection.isOpen());   // failures leave closing to the caller
}

TEST_F(UsbPipeConnectionTest, UnexpectedReplyIsReturnedAfterTheWarningAndTheDrain) {
    // The first reply is long enough, but its second byte is 0x22 where the request has 0x10. The
    // second has the right byte but stops after 2 of the 4 header bytes.
    const Bytes replies[] = {
        {0x01, 0x22, 0x00, 0x00, 0x09}, // for another command
        {0x01, 0x10},                   // shorter than a header
    };
    openConnection();
    for (const Bytes& reply : replies) {
        // A second message waits behind the unexpected one; the drain takes it.
        unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};
        CaptureStdout();
        // Goes into pipe and not into answers: a Normal transfer does not drain first, so it takes
        // this waiting message for its reply.
        fake.backend.pipe.push_back(reply);
        fake.backend.pipe.push_back({0x01, 0x77, 0x00, 0x00});
        // The caller gets the size, 5 or 2, and not -1, so a positive result does not prove that
        // the reply fits the request.
        EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal),
                  static_cast<int>(reply.size()));
        EXPECT_EQ(GetCapturedStdout(), "Unexpected reply from USB pipe.\n" + kStaleWarning);
        EXPECT_TRUE(fake.backend.pipe.empty());
        EXPECT_EQ(Bytes(buffer, buffer + reply.size()), reply);
    }
}

TEST_F(UsbPipeConnectionTest, DrainWarnsForEveryStaleReplyAndOnceAfterTheTenth) {
    struct Case {
        int stale;
        int failureLines;
    };
    // Ten stale messages are the least that bring the failure line, and twelve show that it is not
    // repeated.
    const Case cases[] = {{0, 0}, {3, 0}, {10, 1}, {12, 1}};
    openConnection();
    for (const Case& c : cases) {
        for (int i = 0; i < c.stale; ++i) {
            fake.backend.pipe.push_back({0x01, 0x77, 0x00, 0x00});
        }
        fake.backend.answers.push_back({0x01, 0x10, 0x02, 0x00});
        unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};
        // Cleared so that index 0 below is the first read of this case's drain.
        fake.backend.usbReads.clear();
        CaptureStdout();
        EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_FlushFirst), 4);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(countOf(out, kStaleWarning), c.stale) << c.stale << " stale";
        EXPECT_EQ(countOf(out, "Failed to flush USB pipe\n"), c.failureLines) << c.stale << " stale";
        if (c.failureLines == 1) {
            // The failure line follows the tenth warning and the drain goes on.
            std::string expected;
            for (int i = 0; i < c.stale; ++i) {
                expected += kStaleWarning;
                // Index 9 is the tenth message. With 12 stale ones the output is ten warnings, the
                // failure line and two more warnings.
                if (i == 9) {
                    expected += "Failed to flush USB pipe\n";
                }
            }
            EXPECT_EQ(out, expected);
        }
        // Each stale reply is read with the 1 ms drain time-out, plus the read that finds the pipe empty.
        ASSERT_EQ(fake.backend.usbReads.size(), static_cast<size_t>(c.stale + 2));
        for (int i = 0; i <= c.stale; ++i) {
            EXPECT_EQ(fake.backend.usbReads[i].timeoutMs, 1u);
        }
    }
}

TEST_F(UsbPipeConnectionTest, ReconnectReEnumeratesOnceAndLeavesClosingToTheCaller) {
    openConnection();
    EXPECT_TRUE(connection.reconnect());
    EXPECT_EQ(fake.backend.usbReenumerated.size(), 1u);
    // The connection still counts as open although a second reconnect() fails, so isOpen() does
    // not prove that the handle is usable; the caller must still call close().
    EXPECT_TRUE(connection.isOpen());
    EXPECT_FALSE(connection.reconnect()); // the device handle is gone
    EXPECT_EQ(fake.backend.usbReenumerated.size(), 1u);
    connection.close();
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(fake.backend.usbClosed.size(), 1u);
    connection.close(); // harmless when closed
    EXPECT_EQ(fake.backend.usbClosed.size(), 1u);
}

} // namespace

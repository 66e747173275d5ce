// A firmware file for the older mice's HID boot loader: an optional header
// (header and payload lengths) and the image, flashed to a boot loader that
// acknowledges every block.
#include "FuzzBackend.h"

#include "common/ByteOrder.h"
#include "devices/LegacyDevice.h"

#include <cstring>
#include <memory>

namespace {

constexpr size_t kOffsetCommand = 1;
constexpr size_t kOffsetCounter = 2;
constexpr size_t kOffsetSum = 3;
constexpr size_t kOffsetAckSum = 6;
constexpr size_t kOffsetData = 16;
constexpr uint8_t kFirmwareData = 0x06;
constexpr int kReportLength = LegacyDevice::kReportBufferSize;

// One HID interface in boot-loader mode; answers echo the last block.
class BootLoaderBackend : public DeviceBackend {
public:
    // `wholeImage` false: the boot loader drops off after the first block,
    // which is where the header decides everything; whole images cost twenty
    // times as much per run.
    BootLoaderBackend(uint16_t bootProductId, bool wholeImage)
        : m_bootProductId(bootProductId), m_wholeImage(wholeImage) {}

    bool usbFind(uint16_t, uint16_t) override { return false; }
    UsbOpenResult usbOpen(uint16_t, uint16_t, Handle&, int&) override { return UsbOpen_NotFound; }
    int usbWrite(Handle, int, const uint8_t*, int, unsigned, int&) override { return UsbError_Io; }
    int usbRead(Handle, int, uint8_t*, int, unsigned, int&) override { return UsbError_Io; }
    int usbReenumerate(Handle) override { return UsbError_Io; }
    void usbClose(Handle) override {}
    void hidInit() override {}
    void hidExit() override {}
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t) override {
        HidDeviceInfo info;
        info.path = "boot";
        info.vendorId = vendorId;
        info.productId = m_bootProductId;
        info.maxFeatureReportSize = kReportLength;
        return {info};
    }
    Handle hidOpenPath(const std::string&) override { return 1; }
    int hidWrite(Handle, const uint8_t*, size_t length) override { return static_cast<int>(length); }
    int hidReadTimeout(Handle, uint8_t*, size_t, int) override { return 0; }
    int hidSendFeatureReport(Handle, const uint8_t* data, size_t length) override {
        if (length > sizeof m_last)
            std::abort();
        std::memcpy(m_last, data, length);
        if (m_last[kOffsetCommand] == kFirmwareData) {
            if (!firstBlock.empty() && !m_wholeImage)
                return -1;
            if (firstBlock.empty())
                firstBlock.assign(data + kOffsetData, data + length);
        }
        return static_cast<int>(length);
    }
    int hidGetFeatureReport(Handle, uint8_t* buffer, size_t length) override {
        // buffer[0] already names the answer's report ID.
        buffer[kOffsetCommand] = 1;
        buffer[kOffsetCounter] = m_last[kOffsetCounter];
        buffer[kOffsetAckSum] = m_last[kOffsetSum];
        buffer[kOffsetAckSum + 1] = m_last[kOffsetSum + 1];
        return static_cast<int>(length);
    }
    void hidClose(Handle) override {}

    std::vector<uint8_t> firstBlock;

private:
    uint16_t m_bootProductId;
    bool m_wholeImage;
    uint8_t m_last[kReportLength] = {};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The boot loader's product ID of the old Tarvik.
    const bool wholeImage = size % 16 == 0;
    BootLoaderBackend backend(0x1315, wholeImage);
    ScopedBackend scoped(&backend);
    LegacyDevice mouse(LegacyDevice::LegacyModel_Tarvik);
    if (!mouse.connection()->open())
        std::abort();
    std::unique_ptr<unsigned char[]> file(new unsigned char[size]);
    if (size > 0)
        std::memcpy(file.get(), data, size);
    const DeviceBase::FlashResult result =
        mouse.flash(file.get(), static_cast<unsigned int>(size), [](int, int) {});

    // What the header says, judged independently: the image is the payload
    // when the two lengths account for the whole file.
    size_t skip = 0;
    size_t payload = size;
    if (size >= 5) {
        const size_t h = readLe16(data);
        const size_t p = data[2] | data[3] << 8 | data[4] << 16;
        if (h + p == size) {
            skip = h;
            payload = p;
        }
    }
    if (payload == 0) {
        if (result != DeviceBase::FlashResult_FileFailed)
            std::abort();
        return 0;
    }
    if (result != (wholeImage ? DeviceBase::FlashResult_Succeeded : DeviceBase::FlashResult_Failed))
        std::abort();
    // The first block starts with the image.
    const size_t compared = std::min<size_t>({payload, 1024, backend.firstBlock.size()});
    if (compared == 0 || std::memcmp(backend.firstBlock.data(), data + skip, compared) != 0)
        std::abort();
    return 0;
}

// The keyboard's firmware image: Intel HEX text, parsed and sent block by
// block to a keyboard that takes every report.
#include "FuzzBackend.h"

#include "devices/KeyboardDevice.h"

#include <cstring>
#include <memory>

namespace {

// Enumerates the keyboard's command interface and accepts every report.
class AcceptingBackend : public DeviceBackend {
public:
    // The USB half finds nothing and fails every transfer, so whatever reaches the device goes
    // through HID.
    bool usbFind(uint16_t, uint16_t) override { return false; }
    UsbOpenResult usbOpen(uint16_t, uint16_t, Handle&, int&) override { return UsbOpen_NotFound; }
    int usbWrite(Handle, int, const uint8_t*, int, unsigned, int&) override { return UsbError_Io; }
    int usbRead(Handle, int, uint8_t*, int, unsigned, int&) override { return UsbError_Io; }
    int usbReenumerate(Handle) override { return UsbError_Io; }
    void usbClose(Handle) override {}
    void hidInit() override {}
    void hidExit() override {}
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override {
        HidDeviceInfo info;
        info.path = "lumo";
        // The IDs asked for are handed back, so any query finds a keyboard.
        info.vendorId = vendorId;
        info.productId = productId;
        info.maxFeatureReportSize = 64;
        return {info};
    }
    // Any path opens, with a handle that is not 0, the value for a failed open.
    Handle hidOpenPath(const std::string&) override { return 1; }
    int hidWrite(Handle, const uint8_t*, size_t length) override { return static_cast<int>(length); }
    int hidReadTimeout(Handle, uint8_t*, size_t, int) override { return 0; }
    int hidSendFeatureReport(Handle, const uint8_t*, size_t length) override {
        // Counted so that the checks after the flash can tell how much was sent.
        ++reports;
        return static_cast<int>(length);
    }
    int hidGetFeatureReport(Handle, uint8_t*, size_t) override { return -1; }
    void hidClose(Handle) override {}

    int reports = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AcceptingBackend backend;
    ScopedBackend scoped(&backend);
    KeyboardDevice keyboard;
    if (!keyboard.connection()->open())
        return 0;
    // A heap copy of exactly the input's size, with no terminator: a parser that looks one
    // character past the end leaves the allocation.
    std::unique_ptr<unsigned char[]> text(new unsigned char[size]);
    if (size > 0)
        std::memcpy(text.get(), data, size);
    const DeviceBase::FlashResult result =
        keyboard.flash(text.get(), static_cast<unsigned int>(size), [](int block, int last) {
            // The last block is a valid value, so progress may reach it but not pass it.
            if (block < 0 || block > last)
                std::abort();
        });
    // Either the text is refused before anything is sent, or every block goes.
    if (result == DeviceBase::FlashResult_FileFailed && backend.reports != 0)
        std::abort();
    // A complete flash is one report more than there are blocks. A flash that fails in any other
    // way is not checked.
    if (result == DeviceBase::FlashResult_Succeeded && backend.reports != 1 + KeyboardDevice::kFirmwareBlocks)
        std::abort();
    return 0;
}

// Devices that answer every request with bytes and lengths of the fuzzer's
// choosing: the mice over the USB pipe and HID, the keyboard's feature
// reports and the older mice's long reports, transports included. The input
// picks a device, then a sequence of operations; the device's replies come
// from the rest of the input.
#include "FuzzBackend.h"

#include "devices/KeyboardDevice.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"

#include <memory>
#include <vector>

// The harness looks for crashes, leaks and reads out of bounds; whether an
// operation succeeds on the fuzzer's replies is the fuzzer's business.
#pragma GCC diagnostic ignored "-Wunused-result"

namespace {

// A transport without framing, for the model that has no connection of its
// own: every reply is the fuzzer's, its length anything from -1 to past the
// buffer's end (which a transport never returns, but the caller must not trust).
class FuzzConnection : public ZelvarDeviceConnection {
public:
    // Only a reference is kept, so the provider must outlive the connection; every draw here also
    // shortens what the run loops have left.
    explicit FuzzConnection(FuzzedDataProvider& input) : m_input(input) {}
    bool exists() override { return true; }
    ZvStatus open() override {
        // With the input used up ConsumeBool gives false, so late calls to open and reconnect
        // fail.
        if (m_input.ConsumeBool())
            return {};
        return {ZvError::Kind_Failed, "refused by the fuzzer"};
    }
    // Open does not depend on open() or close(): the connection counts as open for as long as
    // there are bytes to answer with.
    bool isOpen() override { return m_input.remaining_bytes() > 0; }
    void close() override {}
    ZvStatus reconnect() override {
        if (m_input.ConsumeBool())
            return {};
        return {ZvError::Kind_Failed, "refused by the fuzzer"};
    }
    int transfer(unsigned char* buffer, int, TransferType type) override {
        // Without this check a device that repeats a request until it likes the reply could go on
        // after the input has run out.
        if (m_input.remaining_bytes() == 0)
            return fail(ZvError::Kind_Timeout, "the fuzzer's input is used up");
        // A write draws nothing, which leaves the bytes for the replies.
        if (type == TransferType_WriteOnly)
            return 4;
        // The length is drawn from the end of the input and the bytes from its front; fewer come
        // back when fewer are left. The caller's buffer must hold kMessageSize bytes, as the
        // length argument is not looked at.
        const std::vector<uint8_t> bytes = m_input.ConsumeBytes<uint8_t>(
            m_input.ConsumeIntegralInRange<size_t>(0, MouseDevice::kMessageSize));
        std::copy(bytes.begin(), bytes.end(), buffer);
        // The length reported is drawn apart from the bytes copied, so a reply may fill the buffer
        // and return -1, or write nothing and claim a whole message. Once the input is used up the
        // answer is -1.
        return m_input.ConsumeIntegralInRange<int>(-1, MouseDevice::kMessageSize);
    }

private:
    FuzzedDataProvider& m_input;
};

std::vector<unsigned char> smallImage(FuzzedDataProvider& input) {
    // At most 300 bytes, and fewer if the input is shorter. An empty image is possible, and its
    // data pointer may then be null.
    return input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<size_t>(0, 300));
}

// Progress may run past its total (the older mice count one block more than
// their total when the image does not end on a block), so nothing to check.
void checkProgress(int, int) {}

void runMouse(MouseDevice& mouse, FuzzedDataProvider& input) {
    // Each turn takes at least the byte that picks the operation, so the loop ends even if no
    // operation draws anything more.
    while (input.remaining_bytes() > 0) {
        // One byte decides: 40 gives 40 % 32 = 8, the memory read. Arguments drawn after the input
        // has run out take the lowest value of their range.
        switch (input.ConsumeIntegralInRange<int>(0, 31)) {
        case 0: {
            DeviceBase::DeviceVersion version;
            mouse.getDeviceVersion(version);
            break;
        }
        case 1: {
            DeviceBase::FirmwareVersion version;
            mouse.getFirmwareVersion(version);
            break;
        }
        case 2: {
            int app = 0;
            mouse.readCurrentApp(app);
            break;
        }
        case 3:
            mouse.evaluateState();
            break;
        case 4: {
            MouseDeviceCapabilities capabilities = mouse.getCapabilities();
            MouseDeviceProfile profile(capabilities);
            const unsigned char index = input.ConsumeIntegral<unsigned char>();
            // Keys and macros are read only into a profile that was itself read. What goes back to
            // the device is then made from its own replies, so the setters meet values that no
            // user interface would produce.
            if (mouse.getProfile(index, profile)) {
                mouse.getProfileKeyCommands(index, profile);
                mouse.getProfileMacroCommands(index, profile);
                if (input.ConsumeBool())
                    mouse.setProfile(index, profile);
                if (input.ConsumeBool())
                    mouse.setProfileKeyCommands(index, profile);
            }
            break;
        }
        case 5: {
            unsigned char colour = 0;
            mouse.getProductColor(colour);
            break;
        }
        case 6: {
            unsigned int mask = 0;
            mouse.getErrorCodes(mask);
            mouse.resetErrorCodes();
            break;
        }
        case 7: {
            // Exactly one message long: copying more than that out of a reply is a write out of
            // bounds.
            unsigned char buffer[MouseDevice::kMessageSize];
            mouse.readTraceBuffer(buffer);
            break;
        }
        case 8: {
            const unsigned int size = input.ConsumeIntegralInRange<unsigned int>(0, 1024);
            // The buffer has exactly the size asked for, so a single byte too many is outside it.
            // At size 0 its data pointer may be null.
            std::vector<unsigned char> buffer(size);
            const auto area = static_cast<ZvMemoryOffset>(input.ConsumeIntegralInRange<int>(0, 4));
            // The one result checked in these loops: a caller takes the count as the number of
            // valid bytes in its buffer, so it must not exceed the size asked for.
            if (mouse.readMemory(buffer.data(), area, input.ConsumeIntegral<unsigned int>(), size) > size)
                std::abort();
            break;
        }
        case 9: {
            unsigned int value = 0;
            mouse.readRegistry(RegistryType_Sensor, input.ConsumeIntegral<unsigned char>(),
                               input.ConsumeIntegral<unsigned int>(), value);
            break;
        }
        case 10: {
            int value = 0;
            mouse.readSurfaceQuality(value);
            break;
        }
        case 11: {
            ZvMouseMetrics metrics;
            mouse.readMouseMetrics(metrics);
            break;
        }
        case 12: {
            ZvMouseMetricsHID metrics;
            mouse.readMouseMetricsHID(metrics);
            break;
        }
        case 13: {
            // Half as many elements as a message has bytes, since each sample takes two; the array
            // as a whole is one message.
            unsigned short samples[MouseDevice::kMessageSize / 2];
            unsigned char count = 0;
            mouse.readGSR(samples, count);
            break;
        }
        case 14: {
            unsigned char block[MouseDevice::kHeartRateBlockSize];
            ZvHeartRateSensorMode mode{};
            unsigned char status = 0;
            mouse.readHeartRateData(block, mode, status);
            break;
        }
        case 15: {
            unsigned char a = 0, t = 0;
            mouse.readLighting(a, t, input.ConsumeIntegral<unsigned char>(),
                               input.ConsumeIntegral<unsigned char>());
            break;
        }
        case 16:
            mouse.getFlashState();
            mouse.prepareFlash();
            break;
        case 17: {
            // Operations are drawn independently, so a flash may come with no prepareFlash before
            // it, or after a reset.
            const std::vector<unsigned char> image = smallImage(input);
            mouse.flash(image.data(), static_cast<unsigned int>(image.size()), checkProgress);
            break;
        }
        case 18: {
            const std::vector<unsigned char> image = smallImage(input);
            mouse.verifyFlash(image.data(), static_cast<unsigned int>(image.size()), checkProgress);
            break;
        }
        case 19: {
            unsigned char count = 0, maximum = 0;
            mouse.getProfileCount(count, maximum);
            unsigned char profile = 0, dpi = 0;
            mouse.getSelectedProfile(profile, dpi);
            break;
        }
        case 20:
            mouse.setSelectedProfile(input.ConsumeIntegral<unsigned char>(),
                                     input.ConsumeIntegral<unsigned char>());
            break;
        case 21:
            mouse.addProfile(input.ConsumeIntegral<unsigned char>());
            mouse.deleteProfile(input.ConsumeIntegral<unsigned char>());
            break;
        case 22: {
            MouseDeviceProfile::Macro macro;
            macro.fast = input.ConsumeIntegral<uint8_t>();
            const int events = input.ConsumeIntegralInRange<int>(0, 70);
            // The count may outlast the input; the events left over are then all zeros. Within the
            // braces the values are drawn from left to right, so a saved input always gives the
            // same macro.
            for (int i = 0; i < events; ++i)
                macro.events.push_back({input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                                        input.ConsumeIntegral<uint16_t>()});
            unsigned char id = 0;
            mouse.addMacro(macro, id, input.ConsumeIntegral<unsigned char>());
            break;
        }
        case 23:
            mouse.removeMacro(input.ConsumeIntegral<unsigned char>());
            break;
        case 24: {
            MouseDeviceProfile::Macro macro;
            mouse.getMacro(input.ConsumeIntegral<unsigned char>(), macro);
            break;
        }
        case 25: {
            unsigned char states[MouseDevice::kMessageSize];
            unsigned char count = 0;
            mouse.getMacroStates(states, count);
            break;
        }
        case 26:
            mouse.purgeMacros();
            break;
        case 27:
            mouse.switchCurrentApp(input.ConsumeIntegralInRange<int>(0, 4),
                                   input.ConsumeIntegralInRange<int>(0, 3));
            break;
        case 28:
            // The range starts below zero on purpose, so that negative values reach poke as well
            // as those up to 70.
            mouse.poke(
                input.ConsumeIntegralInRange<int>(-2, 70),
                static_cast<ZelvarDeviceConnection::TransferType>(input.ConsumeIntegralInRange<int>(0, 3)));
            break;
        case 29:
            mouse.saveMouseMetrics();
            mouse.resetMouseMetrics();
            break;
        case 30:
            mouse.reset();
            break;
        default:
            mouse.isRunningNormalMode();
            break;
        }
    }
}

void runLegacy(LegacyDevice& mouse, FuzzedDataProvider& input) {
    while (input.remaining_bytes() > 0) {
        // Values 4 to 9 go to the default case, so six draws in ten end the legacy part and hand
        // the rest of the input to runMouse.
        switch (input.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            mouse.checkBootLoaderType();
            break;
        case 1: {
            // runCommand gets a pointer and no length, so the report must have its full size. Up
            // to eight bytes at its front are the fuzzer's and the rest stay zero.
            std::vector<unsigned char> report(LegacyDevice::kReportBufferSize);
            const std::vector<unsigned char> request = input.ConsumeBytes<unsigned char>(8);
            std::copy(request.begin(), request.end(), report.begin());
            mouse.runCommand(report.data());
            break;
        }
        case 2: {
            const std::vector<unsigned char> image = smallImage(input);
            mouse.flash(image.data(), static_cast<unsigned int>(image.size()), checkProgress);
            break;
        }
        case 3:
            mouse.isWinUsbConnection();
            break;
        default:
            // The rest of what a current-generation mouse does; it goes to
            // MouseDevice when the mouse runs current firmware.
            runMouse(mouse, input);
            // runMouse returns only when the input is used up, so there is nothing left for this
            // loop.
            return;
        }
    }
}

void runKeyboard(KeyboardDevice& keyboard, FuzzedDataProvider& input) {
    while (input.remaining_bytes() > 0) {
        // The index is drawn before the operation and on every turn, even where it goes unused.
        // With one byte left the index takes it, and the operation falls to 0, the device version.
        const int index = input.ConsumeIntegralInRange<int>(-1, 6);
        switch (input.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: {
            DeviceBase::DeviceVersion version;
            keyboard.getDeviceVersion(version);
            break;
        }
        case 1: {
            DeviceBase::FirmwareVersion version;
            keyboard.getFirmwareVersion(version);
            break;
        }
        case 2: {
            int app = 0;
            keyboard.readCurrentApp(app);
            break;
        }
        case 3:
            keyboard.evaluateState();
            break;
        case 4: {
            KeyboardDeviceProfile profile;
            // The coin is tossed only if the profile could be read, so a failed read costs no
            // extra byte.
            if (keyboard.getProfile(index, profile) && input.ConsumeBool())
                keyboard.setProfile(index, profile);
            break;
        }
        case 5: {
            unsigned char count = 0, maximum = 0;
            keyboard.getProfileCount(count, maximum);
            unsigned char profile = 0, dpi = 0;
            keyboard.getSelectedProfile(profile, dpi);
            break;
        }
        case 6:
            // The cast turns index -1 into 255, so these calls see either 0 to 6 or the highest
            // value a byte can hold.
            keyboard.addProfile(static_cast<unsigned char>(index));
            break;
        case 7:
            keyboard.deleteProfile(static_cast<unsigned char>(index));
            break;
        case 8:
            keyboard.setSelectedProfile(static_cast<unsigned char>(index),
                                        input.ConsumeIntegral<unsigned char>());
            break;
        case 9: {
            int profile = 0, effect = 0, intensity = 0;
            keyboard.getSelectedState(profile, effect, intensity);
            break;
        }
        case 10: {
            // Zeroed here and in the two cases below, so the contents are defined even when the
            // read fails before filling them.
            unsigned char data[KeyboardDeviceMacroData::kSize] = {};
            keyboard.getMacroData(index, input.ConsumeIntegral<uint8_t>(), data);
            break;
        }
        case 11: {
            unsigned char leds[KeyboardDeviceProfile::kLedDataSize] = {};
            keyboard.getLedMatrix(index, leds);
            break;
        }
        case 12: {
            unsigned char status[KeyboardDevice::kStatusSize] = {};
            keyboard.getCurrentProfileCommand(status);
            break;
        }
        case 13:
            keyboard.switchCurrentApp(input.ConsumeIntegralInRange<int>(0, 4),
                                      input.ConsumeIntegralInRange<int>(0, 3));
            break;
        case 14:
            keyboard.reset();
            break;
        default:
            keyboard.poke(
                input.ConsumeIntegralInRange<int>(-2, 70),
                static_cast<ZelvarDeviceConnection::TransferType>(input.ConsumeIntegralInRange<int>(0, 3)));
            break;
        }
    }
}

// Commands find the connection open, as the console and the server leave it;
// a failed open still lets the device try (and fail) through it.
void openConnection(DeviceBase& device) {
    // A device without a connection is left as it is. The result of open is dropped.
    if (ZelvarDeviceConnection* connection = device.connection())
        connection->open();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer calls this once per process, before the first input, so it is no place for
    // anything that a run changes.
    fuzzQuietPlatform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The provider reads the fuzzer's buffer in place, and the backend and the device draw from
    // this same object; how many bytes one takes decides what the other gets.
    FuzzedDataProvider input(data, size);
    FuzzBackend backend(input);
    // The order matters: each device below lives in its own case block, so it is destroyed while
    // the backend is still installed, and the backend goes before the input it refers to.
    ScopedBackend scoped(&backend);
    // A byte of 12 gives 12 % 7 = 5, the older Tarvik; 6 is the default case.
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: {
        TarvikMouse mouse;
        openConnection(mouse);
        runMouse(mouse, input);
        break;
    }
    case 1: {
        OlrenSenseMouse mouse;
        openConnection(mouse);
        runMouse(mouse, input);
        break;
    }
    case 2: {
        PelagoMouse mouse;
        openConnection(mouse);
        runMouse(mouse, input);
        break;
    }
    case 3: {
        OlrenProMouse mouse;
        // This mouse gets its connection from here and needs no openConnection, as FuzzConnection
        // counts as open while input remains.
        mouse.adoptConnection(new FuzzConnection(input));
        runMouse(mouse, input);
        break;
    }
    case 4: {
        KeyboardDevice keyboard;
        openConnection(keyboard);
        runKeyboard(keyboard, input);
        break;
    }
    case 5: {
        // The model is fixed at construction; the two legacy cases differ in nothing else.
        LegacyDevice mouse(LegacyDevice::LegacyModel_Tarvik);
        openConnection(mouse);
        runLegacy(mouse, input);
        break;
    }
    default: {
        LegacyDevice mouse(LegacyDevice::LegacyModel_OlrenClassic);
        openConnection(mouse);
        runLegacy(mouse, input);
        break;
    }
    }
    return 0;
}

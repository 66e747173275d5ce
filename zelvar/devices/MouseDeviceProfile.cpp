#include "devices/MouseDeviceProfile.h"

#include "common/ByteOrder.h"
#include "devices/MouseProfileFields.h"

#include <cstring>
#include <cwchar>

namespace {

using P = MouseDeviceProfile;

struct Field {
    std::size_t offset;
    std::size_t size;
};

constexpr Field kBlockFields[] = {
    {P::kOffsetActions, P::kButtonSlots},
    {P::kOffsetReserved1, 2},
    {P::kOffsetDpiX, 2 * P::kDpiLevels},
    {P::kOffsetDpiY, 2 * P::kDpiLevels},
    {P::kOffsetLedColors, 4 * P::kLedSlots},
    {P::kOffsetAngleSnapping, 1},
    {P::kOffsetAngleTuning, 1},
    {P::kOffsetLiftDistance, 1},
    {P::kOffsetPollingPeriod, 1},
    {P::kOffsetClickThreshold, 1},
    {P::kOffsetHeartRateSensorMode, 1},
    {P::kOffsetSelectedDpi, 1},
    {P::kOffsetReserved2, P::kReserved2Size},
};

constexpr bool tiles(std::size_t total) {
    std::size_t next = 0;
    for (const Field& field : kBlockFields) {
        if (field.offset != next)
            return false;
        next += field.size;
    }
    return next == total;
}

static_assert(tiles(P::kBlockSize));
static_assert(P::kPelagoBlockSize <= P::kBlockSize);

using namespace MouseProfileFields;

bool fail(std::wstring& message, const wchar_t* format, int argument) {
    wchar_t line[160];
    std::swprintf(line, sizeof line / sizeof line[0], format, argument);
    message = line;
    return false;
}

} // namespace

MouseDeviceProfile::MouseDeviceProfile(MouseDeviceCapabilities caps) : capabilities(caps) {
    // Never read from a device yet: treat the reserved bytes like their unset neighbours.
    std::memset(reserved1, kUnsetByte, sizeof reserved1);
    reset();
}

void MouseDeviceProfile::reset() {
    std::memset(actions, kUnsetByte, sizeof actions);
    for (std::size_t i = 0; i < kDpiLevels; ++i) {
        dpiX[i] = kUnsetWord;
        dpiY[i] = kUnsetWord;
    }
    for (std::size_t i = 0; i < kButtonIds; ++i)
        keyCommands[i] = kUnsetWord;
    for (std::size_t i = 0; i < kLedSlots; ++i)
        ledColors[i] = kUnsetColor;
    angleSnapping = kUnsetByte;
    angleTuning = kUnsetByte;
    liftDistance = kUnsetByte;
    pollingPeriod = kUnsetByte;
    clickThreshold = kUnsetByte;
    heartRateSensorMode = kUnsetByte;
    selectedDpi = kUnsetByte;
    std::memset(reserved2, kUnsetByte, sizeof reserved2);
}

template <typename F> void MouseDeviceProfile::forEachSlotOf(uint8_t buttonId, F&& f) {
    if (buttonId >= kButtonIds)
        return;
    for (std::size_t slot = 0; slot < kButtonSlots; ++slot) {
        if (capabilities.buttonIds[slot] == buttonId)
            f(slot);
    }
}

void MouseDeviceProfile::setAction(uint8_t buttonId, uint8_t action) {
    forEachSlotOf(buttonId, [&](std::size_t slot) { actions[slot] = action & kActionCodeMask; });
}

void MouseDeviceProfile::setKeyboardAction(uint8_t buttonId, uint8_t keyCode, uint8_t flags) {
    forEachSlotOf(buttonId, [&](std::size_t slot) {
        actions[slot] = kActionKeyboardKey;
        keyCommands[buttonId] = static_cast<uint16_t>(flags << 8 | keyCode);
    });
}

void MouseDeviceProfile::setMacroAction(uint8_t buttonId, uint8_t macroNumber, Macro macro) {
    const uint8_t number = macroNumber & kActionCodeMask;
    forEachSlotOf(buttonId, [&](std::size_t slot) {
        actions[slot] = number | kActionMacroFlag;
        macros[number].fast = macro.fast;
        macros[number].events = macro.events;
    });
}

void MouseDeviceProfile::setActionDefault(uint8_t buttonId) {
    forEachSlotOf(buttonId, [&](std::size_t slot) { actions[slot] = kActionDefault; });
}

ZvStatus MouseDeviceProfile::verify() const {
    std::wstring message;
    if (verify(message))
        return {};
    // The lines are ASCII: fixed words and numbers.
    std::string line;
    for (wchar_t c : message)
        line += c < 0x80 ? static_cast<char>(c) : '?';
    return ZvError(ZvError::Kind_Invalid, line).setOwnLine();
}

bool MouseDeviceProfile::verify(std::wstring& message) const {
    const MouseDeviceCapabilities& caps = capabilities;

    for (std::size_t i = 0; i < kButtonSlots; ++i) {
        if (actions[i] != kUnsetByte && caps.buttonIds[i] == MouseDeviceCapabilities::kNoButton)
            return fail(message, L"Invalid Profile: Action %d is not supported by device.\n",
                        static_cast<int>(i));
    }

    for (std::size_t i = 0; i < kLedSlots; ++i) {
        if (ledColors[i] != kUnsetColor && caps.ledPresent[i] == 0)
            return fail(message, L"Invalid Profile: Led %d is not supported by this device.\n",
                        static_cast<int>(i));
    }

    auto dpiInRange = [&](int v) { return inRange(v, caps.dpiFrom, caps.dpiTo, caps.dpiStep); };
    auto dpiAcceptable = [&](uint16_t v) {
        return v == kDpiAllValue || dpiLevelNotInUse(v) || dpiInRange(v & kDpiValueMask);
    };
    for (std::size_t i = 0; i < kDpiLevels; ++i) {
        if (i >= caps.dpiMaxLevel)
            return fail(message, L"Invalid Profile: DPI %d is not supported by this device.\n",
                        static_cast<int>(i));
        const uint16_t x = dpiX[i];
        const uint16_t y = dpiY[i];
        if (x == kUnsetWord)
            continue;
        if (y == kUnsetWord) {
            // All value bits and "not in use" are what devices hold too:
            // refusing them would refuse writing such a level back.
            if (!dpiAcceptable(x))
                return fail(message, L"Invalid Profile: DPI value %d is not in supported range.\n",
                            x & kDpiValueMask);
            continue;
        }
        if (!dpiAcceptable(x))
            return fail(message, L"Invalid Profile: DPI X-value %d is not in supported range.\n",
                        x & kDpiValueMask);
        if (!dpiAcceptable(y))
            return fail(message, L"Invalid Profile: DPI Y-value %d is not in supported range.\n",
                        y & kDpiValueMask);
    }

    for (const SettingField& field : kSettings) {
        if (field.rangeMessage == nullptr)
            continue;
        const uint8_t byte = this->*field.member;
        if (field.markSkipsCheck ? (byte & kSettingMark) != 0 : byte == kUnsetByte)
            continue;
        if (!supported(field, caps))
            return fail(message, field.unsupportedMessage, 0);
        const Bounds range = capabilityBounds(field, caps);
        const int v = settingValue(field, byte);
        if (!inRange(v, range.from, range.to, range.step))
            return fail(message, field.rangeMessage, v);
    }

    message.clear();
    return true;
}

void MouseDeviceProfile::blockToWire(uint8_t* out) const {
    std::memcpy(out + kOffsetActions, actions, kButtonSlots);
    std::memcpy(out + kOffsetReserved1, reserved1, sizeof reserved1);
    for (std::size_t i = 0; i < kDpiLevels; ++i) {
        writeLe16(out + kOffsetDpiX + 2 * i, dpiX[i]);
        writeLe16(out + kOffsetDpiY + 2 * i, dpiY[i]);
    }
    for (std::size_t i = 0; i < kLedSlots; ++i)
        writeLe32(out + kOffsetLedColors + 4 * i, ledColors[i]);
    out[kOffsetAngleSnapping] = angleSnapping;
    out[kOffsetAngleTuning] = angleTuning;
    out[kOffsetLiftDistance] = liftDistance;
    out[kOffsetPollingPeriod] = pollingPeriod;
    out[kOffsetClickThreshold] = clickThreshold;
    out[kOffsetHeartRateSensorMode] = heartRateSensorMode;
    out[kOffsetSelectedDpi] = selectedDpi;
    std::memcpy(out + kOffsetReserved2, reserved2, kReserved2Size);
}

void MouseDeviceProfile::blockFromWire(const uint8_t* in, std::size_t length) {
    if (length > kBlockSize)
        length = kBlockSize;
    uint8_t block[kBlockSize];
    blockToWire(block);
    std::memcpy(block, in, length);

    std::memcpy(actions, block + kOffsetActions, kButtonSlots);
    std::memcpy(reserved1, block + kOffsetReserved1, sizeof reserved1);
    for (std::size_t i = 0; i < kDpiLevels; ++i) {
        dpiX[i] = readLe16(block + kOffsetDpiX + 2 * i);
        dpiY[i] = readLe16(block + kOffsetDpiY + 2 * i);
    }
    for (std::size_t i = 0; i < kLedSlots; ++i)
        ledColors[i] = readLe32(block + kOffsetLedColors + 4 * i);
    angleSnapping = block[kOffsetAngleSnapping];
    angleTuning = block[kOffsetAngleTuning];
    liftDistance = block[kOffsetLiftDistance];
    pollingPeriod = block[kOffsetPollingPeriod];
    clickThreshold = block[kOffsetClickThreshold];
    heartRateSensorMode = block[kOffsetHeartRateSensorMode];
    selectedDpi = block[kOffsetSelectedDpi];
    std::memcpy(reserved2, block + kOffsetReserved2, kReserved2Size);
}

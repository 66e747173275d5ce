#include "devices/KeyboardDeviceMacroData.h"

#include "KeyboardLayoutManager.h"
#include "devices/KeyboardDeviceProfile.h"

#include <algorithm>

using M = KeyboardDeviceMacroData;

static_assert(M::kSlotKeyCode < M::kActionSize);
static_assert(M::kHighDelayUnit == 5120);

KeyboardDeviceMacroData::KeyboardDeviceMacroData() {
    setRepeatCount(1);
}

KeyboardDeviceMacroData::KeyboardDeviceMacroData(const uint8_t* data, uint8_t key) : m_key(key) {
    setRawData(data);
}

void KeyboardDeviceMacroData::getRawData(uint8_t* buffer) const {
    std::copy(m_data.begin(), m_data.end(), buffer);
}

void KeyboardDeviceMacroData::setRawData(const uint8_t* buffer) {
    std::copy(buffer, buffer + kSize, m_data.begin());
}

std::string KeyboardDeviceMacroData::getKeyByName() const {
    return KeyboardDeviceProfile::getKeyMatrixKeyName(m_key);
}

void KeyboardDeviceMacroData::setKeyByName(const std::string& name) {
    m_key = KeyboardDeviceProfile::getKeyMatrixKeyIndex(name);
}

unsigned KeyboardDeviceMacroData::getRepeatCount() const {
    return static_cast<unsigned>(m_data[kOffsetRepeatCount]) << 8 | m_data[kOffsetRepeatCount + 1];
}

void KeyboardDeviceMacroData::setRepeatCount(unsigned count) {
    m_data[kOffsetRepeatCount] = static_cast<uint8_t>(count >> 8);
    m_data[kOffsetRepeatCount + 1] = static_cast<uint8_t>(count);
}

void KeyboardDeviceMacroData::getActions(std::vector<Action>& list) const {
    list.clear();
    for (std::size_t slot = 0; slot < kActionSlots; ++slot) {
        const uint8_t* bytes = m_data.data() + kOffsetActions + slot * kActionSize;
        const uint8_t code = bytes[kSlotKeyCode];
        if (code == kEmptyKey || code == kErasedKey)
            continue;
        Action action;
        action.down = (bytes[kSlotFlagsAndHighDelay] & kDownFlag) != 0;
        action.delay = (bytes[kSlotFlagsAndHighDelay] & kHighDelayMask) * kHighDelayUnit +
                       bytes[kSlotLowDelay] * kDelayStep;
        action.key = KeyboardLayoutManager::codeToKey(code);
        list.push_back(std::move(action));
    }
}

void KeyboardDeviceMacroData::setActions(const std::vector<Action>& list) {
    std::fill(m_data.begin() + kOffsetActions, m_data.end(), 0);
    const std::size_t count = std::min(list.size(), kActionSlots);
    for (std::size_t slot = 0; slot < count; ++slot) {
        const Action& action = list[slot];
        uint8_t* bytes = m_data.data() + kOffsetActions + slot * kActionSize;
        // A delay shorter than one step still takes one: the keyboard has no zero delay.
        const bool shortest = action.delay < kDelayStep;
        const uint8_t high =
            shortest ? 0 : static_cast<uint8_t>((action.delay / kHighDelayUnit) & kHighDelayMask);
        bytes[kSlotFlagsAndHighDelay] = static_cast<uint8_t>((action.down ? kDownFlag : 0) | high);
        bytes[kSlotLowDelay] = static_cast<uint8_t>(shortest ? 1 : action.delay / kDelayStep);
        bytes[kSlotKeyCode] = KeyboardLayoutManager::keyToCode(action.key);
    }
}

bool KeyboardDeviceMacroData::getFastPlayback() const {
    std::vector<Action> actions;
    getActions(actions);
    return std::all_of(actions.begin(), actions.end(), [](const Action& a) { return a.delay <= kDelayStep; });
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One keyboard macro in the keyboard's own 242-byte format, and the
// key-matrix position it is bound to (which is not part of the block).
class KeyboardDeviceMacroData {
public:
    struct Action {
        bool down = false; // key down; up otherwise
        int delay = 0;     // milliseconds before the next step
        std::string key;   // standard key name
    };

    static constexpr std::size_t kOffsetRepeatCount = 0; // big-endian
    static constexpr std::size_t kOffsetActions = 2;
    static constexpr std::size_t kActionSlots = 80;
    static constexpr std::size_t kActionSize = 3;
    static constexpr std::size_t kSize = kOffsetActions + kActionSlots * kActionSize;

    // Within one action slot.
    static constexpr std::size_t kSlotFlagsAndHighDelay = 0;
    static constexpr std::size_t kSlotLowDelay = 1;
    static constexpr std::size_t kSlotKeyCode = 2;
    static constexpr uint8_t kDownFlag = 0x80;
    static constexpr uint8_t kHighDelayMask = 0x7F;
    static constexpr int kDelayStep = 20; // ms per delay step
    static constexpr int kHighDelayUnit = kDelayStep * 256;
    static constexpr uint8_t kEmptyKey = 0x00;
    static constexpr uint8_t kErasedKey = 0xFF;

    // Repeat count 1, no actions.
    KeyboardDeviceMacroData();
    // `data` holds kSize bytes.
    KeyboardDeviceMacroData(const uint8_t* data, uint8_t key);

    void getRawData(uint8_t* buffer) const;
    void setRawData(const uint8_t* buffer);

    uint8_t getKey() const { return m_key; }
    void setKey(uint8_t position) { m_key = position; }
    std::string getKeyByName() const;
    void setKeyByName(const std::string& name);

    unsigned getRepeatCount() const;
    void setRepeatCount(unsigned count);

    void getActions(std::vector<Action>& list) const;
    // Only the first kActionSlots actions are kept.
    void setActions(const std::vector<Action>& list);
    // The keyboard keeps no fast flag: a macro is fast when every step has
    // the shortest delay.
    bool getFastPlayback() const;

private:
    std::array<uint8_t, kSize> m_data{};
    uint8_t m_key = 0;
};

static_assert(KeyboardDeviceMacroData::kSize == 242);

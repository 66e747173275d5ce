#include "devices/MouseProfileFields.h"

#include <algorithm>

namespace MouseProfileFields {

bool effectOffered(const C& capabilities, uint8_t effect) {
    if (effect == LedEffect_Solid || effect == LedEffect_Off)
        return true;
    return std::find(std::begin(capabilities.ledEffects), std::end(capabilities.ledEffects), effect) !=
           std::end(capabilities.ledEffects);
}

const LedEffectWord* ledEffect(uint8_t id) {
    for (const LedEffectWord& effect : kLedEffects) {
        if (effect.id == id)
            return &effect;
    }
    return nullptr;
}

bool supported(const SettingField& field, const C& capabilities) {
    return field.capability == nullptr || capabilities.*(field.capability->supported) != 0;
}

Bounds capabilityBounds(const SettingField& field, const C& capabilities) {
    const CapabilityRange& range = *field.capability;
    // A biased range is stored as the setting is; the others are plain numbers.
    auto value = [&](uint8_t byte) { return field.bias != 0 ? settingValue(field, byte) : int{byte}; };
    return {value(capabilities.*range.from), value(capabilities.*range.to), capabilities.*range.step};
}

Bounds clientBounds(const SettingField& field, const C&) {
    Bounds bounds{widthFrom(field), widthTo(field), 1};
    // Ranges the capabilities give are left to the profile check, which names them.
    if (field.capability == nullptr) {
        bounds.from = std::max(bounds.from, field.fixedFrom);
        bounds.to = std::min(bounds.to, field.fixedTo);
    }
    return bounds;
}

} // namespace MouseProfileFields

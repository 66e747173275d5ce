#pragma once

#include "devices/MouseDeviceProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text form of a macro, the same for every device and for the app
// (web/src/macroText.js): items in time order, separated by commas or line
// breaks, each an event ("down KeyA", "up KeyA") or the wait after the event
// before it ("30 ms"); "fast" and "repeat <n>" come before the first event;
// "#" starts a comment. docs/macro-text.md describes it.
namespace MacroText {

// Longest wait the text form carries: the keyboard's largest (32767 steps of
// 20 ms); each device's own bound is checked where the macro is written.
constexpr uint32_t kMaxDelay = 655340;
constexpr uint32_t kMaxRepeat = 65535;
// Bounds what a file may make us hold; far above any device's event count.
constexpr std::size_t kMaxEvents = 1000;
constexpr std::size_t kMaxTextSize = 64 * 1024;

struct Event {
    bool down = true;
    std::string key;    // a standard key name
    uint32_t delay = 0; // milliseconds after this event
    bool operator==(const Event&) const = default;
};

struct Macro {
    std::vector<Event> events;
    bool fast = false;
    std::optional<uint32_t> repeat;
    bool operator==(const Macro&) const = default;
};

struct Error {
    int line = 0; // 0: the text as a whole
    std::string message;
    std::string text() const { return line == 0 ? message : "line " + std::to_string(line) + ": " + message; }
};

std::string print(const Macro& macro);
// Fails on the first item it cannot take and says which line holds it.
bool parse(std::string_view text, Macro& macro, Error& error);

// A mouse macro and back. Fails with the reason when the mouse macro holds
// what the text cannot name, or the text what the mouse cannot hold.
bool fromMouse(const MouseDeviceProfile::Macro& mouse, Macro& macro, std::string& problem);
bool toMouse(const Macro& macro, MouseDeviceProfile::Macro& mouse, std::string& problem);

} // namespace MacroText

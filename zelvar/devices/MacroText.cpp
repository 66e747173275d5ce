/*
 * Converts macros between the text form and Macro, and between Macro and the mouse's own event
 * records. parse cuts the text into lines and comma-separated items and takes them strictly in
 * order, because a wait changes the event stored just before it and the header words must come
 * before any event. print writes what parse reads. fromMouse and toMouse translate key names and
 * codes through KeyboardLayoutManager and refuse what the other side cannot express. Each result
 * is a bool; the reason for a failure goes out through the last parameter.
 */
#include "devices/MacroText.h"

#include "KeyboardLayoutManager.h"

#include <charconv>
#include <limits>

namespace MacroText {

namespace {

// No line feed here, since parse has already split on it. The carriage return makes text with CRLF
// line ends read like any other.
constexpr std::string_view kBlank = " \t\r";

// A string of nothing but blanks gives an empty view, so callers test empty() and nothing else.
// For " 30 ms\r" the first kept position is 1 and the last is 5, which leaves the five characters
// "30 ms". The view points into the caller's text.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Digits only: no sign, no blanks, no leading zeros but "0" itself.
bool readNumber(std::string_view s, uint32_t maximum, uint32_t& value, std::string& problem) {
    // The digit test comes first, so from_chars below never meets a sign or trailing text and can
    // fail only by overflow.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
        problem = "\"" + std::string(s) + "\" is not a whole number";
        return false;
    }
    if (s.size() > 1 && s[0] == '0') {
        problem = "\"" + std::string(s) + "\" has a leading zero";
        return false;
    }
    // Read in 64 bits, so a number just past 32 bits still compares correctly with the maximum.
    // One too long even for 64 bits makes from_chars report an error, and gets the same "is above"
    // message.
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > maximum) {
        problem = std::string(s) + " is above " + std::to_string(maximum);
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Code 0 stands for "no such key", so a name that maps to 0 cannot be used in a macro.
bool knownKey(std::string_view name) {
    return KeyboardLayoutManager::keyToCode(name) != 0;
}

} // namespace

// The header words go first because parse rejects them after an event. A wait of 0 is left out, as
// it is what an event has by default: KeyA pressed with a wait of 30 prints as "down KeyA, 30 ms".
std::string print(const Macro& macro) {
    std::string out;
    if (macro.fast)
        out += "fast\n";
    if (macro.repeat)
        out += "repeat " + std::to_string(*macro.repeat) + "\n";
    for (const Event& e : macro.events) {
        out += e.down ? "down " : "up ";
        out += e.key;
        if (e.delay != 0)
            out += ", " + std::to_string(e.delay) + " ms";
        out += "\n";
    }
    return out;
}

// On failure the macro is handed back empty, never half filled; error is written only then.
bool parse(std::string_view text, Macro& macro, Error& error) {
    macro = Macro{};
    auto fail = [&](int line, std::string message) {
        error = Error{line, std::move(message)};
        macro = Macro{};
        return false;
    };
    if (text.size() > kMaxTextSize)
        return fail(0, "the text is longer than " + std::to_string(kMaxTextSize) + " bytes");
    // Whether the last item was an event that has no wait yet.
    bool open = false;
    int line = 1;
    std::size_t at = 0;
    // The comparison includes the end, so an empty text or one that ends in a line feed gives one
    // last empty row, which adds nothing. That row puts at one past the size and ends the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view row = text.substr(at, end - at);
        // The comment is cut before the row is split, so a comma inside it does not start an item.
        if (const auto hash = row.find('#'); hash != std::string_view::npos)
            row = row.substr(0, hash);
        std::size_t from = 0;
        // In "down KeyA, 30 ms" the comma is at 9 and the second item starts at 10. The next
        // search finds no comma, so from becomes 17, past the row's size of 16, and the loop ends.
        // Empty items, as from doubled or trailing commas, are skipped.
        while (from <= row.size()) {
            std::size_t comma = row.find(',', from);
            if (comma == std::string_view::npos)
                comma = row.size();
            const std::string_view item = trim(row.substr(from, comma - from));
            from = comma + 1;
            if (item.empty())
                continue;
            const auto space = item.find_first_of(kBlank);
            const std::string_view word = item.substr(0, space);
            const std::string_view rest =
                space == std::string_view::npos ? std::string_view{} : trim(item.substr(space));
            std::string problem;
            if (word == "down" || word == "up") {
                if (rest.empty())
                    return fail(line, "\"" + std::string(word) + "\" needs a key name");
                if (!knownKey(rest))
                    return fail(line, "unknown key \"" + std::string(rest) + "\"");
                if (macro.events.size() >= kMaxEvents)
                    return fail(line, "more than " + std::to_string(kMaxEvents) + " events");
                // The wait starts at 0 and is filled in if the next item is a delay, even one on a
                // later line.
                macro.events.push_back(Event{word == "down", std::string(rest), 0});
                open = true;
            } else if (rest == "ms") {
                uint32_t delay = 0;
                if (!readNumber(word, kMaxDelay, delay, problem))
                    return fail(line, "delay " + problem);
                // Each event takes one wait at most: in "down KeyA, 30 ms, 20 ms" the second wait
                // is refused, because the first one cleared open. Events are present whenever open
                // is set, so back() below is valid.
                if (!open)
                    return fail(line, "a delay must follow an event");
                macro.events.back().delay = delay;
                open = false;
            } else if (word == "fast" && rest.empty()) {
                if (!macro.events.empty())
                    return fail(line, "\"fast\" belongs before the first event");
                if (macro.fast)
                    return fail(line, "\"fast\" is given twice");
                macro.fast = true;
            } else if (word == "repeat") {
                uint32_t count = 0;
                if (!readNumber(rest, kMaxRepeat, count, problem))
                    return fail(line, "repeat " + problem);
                if (!macro.events.empty())
                    return fail(line, "\"repeat\" belongs before the first event");
                if (macro.repeat)
                    return fail(line, "\"repeat\" is given twice");
                macro.repeat = count;
            } else {
                return fail(line, "cannot read \"" + std::string(item) + "\"");
            }
        }
        at = end + 1;
        ++line;
    }
    if (macro.events.empty())
        return fail(0, "the macro has no events");
    return true;
}

// The macro counts only when this returns true; after a failure it may hold the events converted
// before the bad one. Bit 0 of the mouse's header byte alone decides fast. Event numbers in the
// messages start at 1.
bool fromMouse(const MouseDeviceProfile::Macro& mouse, Macro& macro, std::string& problem) {
    macro = Macro{};
    macro.fast = (mouse.fast & 1) != 0;
    for (std::size_t i = 0; i < mouse.events.size(); ++i) {
        const ZvMacroEvent& e = mouse.events[i];
        if (e.type != ZvMacroEvent::Type_KeyDown && e.type != ZvMacroEvent::Type_KeyUp) {
            problem = "event " + std::to_string(i + 1) + " has the unknown type " + std::to_string(e.type);
            return false;
        }
        std::string name = KeyboardLayoutManager::codeToKey(e.key);
        if (name.empty()) {
            problem = "event " + std::to_string(i + 1) + " holds key code " + std::to_string(e.key) +
                      ", which has no name";
            return false;
        }
        macro.events.push_back(Event{e.type == ZvMacroEvent::Type_KeyDown, std::move(name), e.delay});
    }
    return true;
}

// Checks what the mouse cannot hold, but not the number of events: that limit depends on the
// device's payload size and is checked in MouseDevice::addMacro.
bool toMouse(const Macro& macro, MouseDeviceProfile::Macro& mouse, std::string& problem) {
    mouse = MouseDeviceProfile::Macro{};
    if (macro.repeat) {
        problem = "a mouse macro has no repeat count";
        return false;
    }
    // The upload sends each part two bytes short: the last wait never arrives.
    if (!macro.events.empty() && macro.events.back().delay != 0) {
        problem = "the mouse keeps no wait after the last event";
        return false;
    }
    mouse.fast = macro.fast ? 1 : 0;
    for (std::size_t i = 0; i < macro.events.size(); ++i) {
        const Event& e = macro.events[i];
        // The text form allows waits up to 655340 ms, while the mouse's field has 16 bits. Without
        // this check the cast below would wrap, and 65536 would become 0.
        if (e.delay > std::numeric_limits<uint16_t>::max()) {
            problem = "event " + std::to_string(i + 1) + ": the mouse waits at most 65535 ms";
            return false;
        }
        ZvMacroEvent out;
        out.type = e.down ? ZvMacroEvent::Type_KeyDown : ZvMacroEvent::Type_KeyUp;
        out.key = KeyboardLayoutManager::keyToCode(e.key);
        out.delay = static_cast<uint16_t>(e.delay);
        mouse.events.push_back(out);
    }
    return true;
}

} // namespace MacroText

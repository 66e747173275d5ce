/*
 * Turns the control interface's words into Mode values and device models, and picks and counts
 * down the faults waiting to be played. createModel hands the caller sole ownership of a mouse,
 * keyboard or legacy model. isModelWord and createModel list the same six words and have to change
 * together: a word known only to the first is accepted and then yields null.
 */
#include "DeviceModel.h"

#include <algorithm>

#include "KeyboardModel.h"
#include "LegacyModel.h"
#include "MouseModel.h"

namespace zvremu {

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::Boot:
        return "boot";
    case Mode::Normal:
        return "normal";
    case Mode::Test:
        return "test";
    }
    return "unknown";
}

// mode keeps its value when the name is unknown.
bool modeFromName(std::string_view name, Mode& mode) {
    if (name == "boot")
        mode = Mode::Boot;
    else if (name == "normal")
        mode = Mode::Normal;
    else if (name == "test")
        mode = Mode::Test;
    else
        return false;
    return true;
}

bool isModelWord(std::string_view word) {
    return word == "tarvik" || word == "olrensense" || word == "pelago" || word == "lumo" ||
           word == "old_tarvik" || word == "olren_classic";
}

bool takeFault(std::vector<FaultSpec>& faults, const char* kind, int command, FaultSpec& taken) {
    auto it = std::find_if(faults.begin(), faults.end(), [kind, command](const FaultSpec& fault) {
        return (kind == nullptr || fault.kind == kind) && (fault.command < 0 || fault.command == command);
    });
    if (it == faults.end())
        return false;
    // Copied before the countdown, as erase ends the element. A count of 2 becomes 1 and stays, 1
    // becomes 0 and goes, and 0 is never counted down.
    taken = *it;
    if (it->count > 0 && --it->count == 0)
        faults.erase(it);
    return true;
}

std::unique_ptr<DeviceModel> createModel(std::string_view word) {
    if (word == "tarvik")
        return std::make_unique<MouseModel>(MouseKind::Tarvik);
    if (word == "olrensense")
        return std::make_unique<MouseModel>(MouseKind::OlrenSense);
    if (word == "pelago")
        return std::make_unique<MouseModel>(MouseKind::Pelago);
    if (word == "lumo")
        return std::make_unique<KeyboardModel>();
    if (word == "old_tarvik")
        return std::make_unique<LegacyModel>(LegacyKind::OldTarvik);
    if (word == "olren_classic")
        return std::make_unique<LegacyModel>(LegacyKind::OlrenClassic);
    return nullptr;
}

} // namespace zvremu

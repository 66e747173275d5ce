#include "DeviceModel.h"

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

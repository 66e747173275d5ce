#include "devices/KeyboardTables.h"

namespace KeyboardTables {

namespace {

// A short initialiser list would leave null names at the end of a table.
constexpr bool everyPositionGiven(const std::array<const char*, kPositionCount>& names) {
    for (const char* name : names) {
        if (name == nullptr)
            return false;
    }
    return true;
}
static_assert(everyPositionGiven(keyMatrixNames));
static_assert(everyPositionGiven(ledMatrixNames));
static_assert(QuimbyScancodes.back().action != nullptr);

const char* nameAt(const std::array<const char*, kPositionCount>& names, int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= names.size())
        return "";
    return names[static_cast<std::size_t>(position)];
}

} // namespace

const char* getKeyMatrixKeyName(int position) {
    return nameAt(keyMatrixNames, position);
}

const char* getLedMatrixKeyName(int position) {
    return nameAt(ledMatrixNames, position);
}

const KeyCodeAction* findScancodeByCode(uint8_t code) {
    for (const KeyCodeAction& row : QuimbyScancodes) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

const KeyCodeAction* findScancodeByAction(std::string_view action) {
    for (const KeyCodeAction& row : QuimbyScancodes) {
        if (action == row.action)
            return &row;
    }
    return nullptr;
}

} // namespace KeyboardTables

/*
 * Defines the one object for each supported device and the array that every lookup goes through.
 * Lookups hand out pointers to these static objects, so callers never delete them, and a failed
 * lookup gives null.
 */
#include "devices/DeviceList.h"

#include "devices/KeyboardDevice.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"

#include <string>

namespace {

TarvikMouse g_tarvikMouse;
OlrenSenseMouse g_olrensenseMouse;
PelagoMouse g_pelagoMouse;
KeyboardDevice g_quimbyKeyboard;
LegacyDevice g_legacyTarvik(LegacyDevice::LegacyModel_Tarvik);
LegacyDevice g_legacyOlrenClassic(LegacyDevice::LegacyModel_OlrenClassic);
OlrenProMouse g_olrenpro;

} // namespace

// The order here is what device(index) answers by. The compile-time check against DeviceTable
// covers the count only, so a reordering has to be made in both places.
DeviceBase* DeviceList::g_devices[kDeviceCount] = {
    &g_tarvikMouse,  &g_olrensenseMouse,    &g_pelagoMouse, &g_quimbyKeyboard,
    &g_legacyTarvik, &g_legacyOlrenClassic, &g_olrenpro,
};

DeviceBase* DeviceList::device(unsigned int index) {
    return index < kDeviceCount ? g_devices[index] : nullptr;
}

DeviceBase* DeviceList::findByModelEx(ZelvarDeviceModel model) {
    for (DeviceBase* entry : g_devices) {
        if (entry->model() == model)
            return entry;
    }
    return nullptr;
}

DeviceBase* DeviceList::findByNameEx(const std::string& name) {
    // Each byte widens to one character; the comparison is exact.
    std::wstring wide;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 where plain char is signed.
    wide.reserve(name.size());
    for (char c : name)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    for (DeviceBase* entry : g_devices) {
        if (wide == entry->commandName())
            return entry;
    }
    return nullptr;
}

#include "devices/LegacyDevice.h"

LegacyDevice::LegacyDevice(LegacyModel legacyModel)
    : MouseDevice(legacyModel == LegacyModel_Tarvik ? DeviceModel_OldTarvik : DeviceModel_OlrenClassic),
      m_legacyModel(legacyModel) {}

ZelvarDeviceModel LegacyDevice::model() const {
    return m_legacyModel == LegacyModel_Tarvik ? DeviceModel_OldTarvik : DeviceModel_OlrenClassic;
}

const char* LegacyDevice::modelName() const {
    return m_legacyModel == LegacyModel_Tarvik ? "Tarvik" : "Olren Classic";
}

const wchar_t* LegacyDevice::commandName() const {
    return m_legacyModel == LegacyModel_Tarvik ? L"old_tarvik" : L"olren_classic";
}

DeviceBase::DeviceState LegacyDevice::evaluateState() {
    DeviceState state;
    int app = 0;
    if (!readStateApp(state, app))
        return state;
    switch (app) {
    case Application_Boot:
        return DeviceState_BootMode;
    case Application_Normal:
        return DeviceState_NormalMode;
    default:
        return DeviceState_UnknownMode;
    }
}

#pragma once

#include "devices/MouseDevice.h"

// Mice of the older generation. (Identity only: their protocol lands with the legacy work.)
class LegacyDevice : public MouseDevice {
public:
    enum LegacyModel {
        LegacyModel_Tarvik = 0,
        LegacyModel_OlrenClassic = 1,
    };

    explicit LegacyDevice(LegacyModel legacyModel);

    ZelvarDeviceModel model() const override;
    const char* modelName() const override;
    const wchar_t* commandName() const override;
    const wchar_t* productType() const override { return L"mouse"; }
    int targetId() const override { return model(); }
    DeviceState evaluateState() override;

private:
    LegacyModel m_legacyModel;
    int m_bootloaderType = 0;
};

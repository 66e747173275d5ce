#pragma once

// Model numbers are fixed: firmware images carry the same number as their target.
enum ZelvarDeviceModel {
    DeviceModel_Tarvik = 1,
    DeviceModel_OlrenSense = 2,
    DeviceModel_Pelago = 3,
    DeviceModel_Lumo = 4,
    DeviceModel_OldTarvik = 5,
    DeviceModel_OlrenClassic = 6,
    DeviceModel_OlrenPro = 8,
};

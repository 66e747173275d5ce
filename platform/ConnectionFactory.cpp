#include "Platform.h"

#include "UsbPipeConnection.h"
#include "transport/LegacyConnection.h"
#include "transport/PelagoConnection.h"
#include "transport/QuimbyConnection.h"

#include <new>

namespace {

constexpr unsigned short kVendorId = ZVR_VENDOR_ID;

constexpr unsigned short kTarvikProductId = 0x1321;
constexpr unsigned short kTarvikSecondProductId = 0x1320;
constexpr unsigned short kOlrenSenseProductId = 0x131F;
constexpr unsigned short kOlrenSenseSecondProductId = 0x131E;
constexpr unsigned short kPelagoProductId = 0x1323;
constexpr unsigned short kPelagoSecondProductId = 0x1322;
// Older mice running current firmware show up under the current boot
// loader's product ID as their second.
constexpr unsigned short kCurrentBootProductId = 0x1320;
constexpr unsigned short kOldTarvikProductId = 0x1316;
constexpr unsigned short kOldTarvikBootProductId = 0x1315;
constexpr unsigned short kOlrenClassicProductId = 0x130C;
constexpr unsigned short kOlrenClassicBootProductId = 0x130B;

ZelvarDeviceConnection* legacyConnection(unsigned short productId, unsigned short bootProductId) {
    UsbPipeConnection* inner =
        new (std::nothrow) UsbPipeConnection(kVendorId, productId, kCurrentBootProductId);
    if (inner == nullptr) {
        return nullptr;
    }
    LegacyConnection* legacy =
        new (std::nothrow) LegacyConnection(inner, kVendorId, productId, bootProductId);
    if (legacy == nullptr) {
        delete inner;
    }
    return legacy;
}

} // namespace

ZelvarDeviceConnection* Platform::createDeviceConnection(ZelvarDeviceModel model) {
    switch (model) {
    case DeviceModel_Tarvik:
        return new (std::nothrow) UsbPipeConnection(kVendorId, kTarvikProductId, kTarvikSecondProductId);
    case DeviceModel_OlrenSense:
        return new (std::nothrow)
            UsbPipeConnection(kVendorId, kOlrenSenseProductId, kOlrenSenseSecondProductId);
    case DeviceModel_Pelago:
        return new (std::nothrow) PelagoConnection(kVendorId, kPelagoProductId, kPelagoSecondProductId);
    case DeviceModel_Lumo:
        return new (std::nothrow) QuimbyConnection();
    case DeviceModel_OldTarvik:
        return legacyConnection(kOldTarvikProductId, kOldTarvikBootProductId);
    case DeviceModel_OlrenClassic:
        return legacyConnection(kOlrenClassicProductId, kOlrenClassicBootProductId);
    default:
        return nullptr;
    }
}

bool Platform::hasTransport(ZelvarDeviceModel model) {
    switch (model) {
    case DeviceModel_Tarvik:
    case DeviceModel_OlrenSense:
    case DeviceModel_Pelago:
    case DeviceModel_Lumo:
    case DeviceModel_OldTarvik:
    case DeviceModel_OlrenClassic:
        return true;
    default:
        return false;
    }
}

void Platform::destroyDeviceConnection(ZelvarDeviceConnection* connection) {
    delete connection;
}

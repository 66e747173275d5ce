/*
 * Turns a device model into the connection object for its transport: the model's row in the device
 * table picks the class and supplies the USB IDs. A null result stands alike for a model without a
 * row, a row without a transport and a failed allocation. Connections made here are given back
 * through destroyDeviceConnection.
 */
#include "Platform.h"

#include "UsbPipeConnection.h"
#include "devices/DeviceTable.h"
#include "transport/LegacyConnection.h"
#include "transport/PelagoConnection.h"
#include "transport/QuimbyConnection.h"

#include <new>

namespace {

// The inner pipe serves the older mouse while it runs current firmware:
// under its normal product ID, or in the boot loader it restarts into.
ZelvarDeviceConnection* legacyConnection(const ZvDeviceEntry& entry) {
    UsbPipeConnection* inner = new (std::nothrow)
        UsbPipeConnection(entry.vendorId, entry.productId, DeviceTable::secondProductId(entry));
    if (inner == nullptr) {
        return nullptr;
    }
    LegacyConnection* legacy =
        new (std::nothrow) LegacyConnection(inner, entry.vendorId, entry.productId, entry.bootProductId);
    // Without the outer object nothing else holds the inner pipe, so it is freed here, and the
    // null result goes on to the caller.
    if (legacy == nullptr) {
        delete inner;
    }
    return legacy;
}

} // namespace

ZelvarDeviceConnection* Platform::createDeviceConnection(ZelvarDeviceModel model) {
    const ZvDeviceEntry* entry = DeviceTable::find(model);
    if (entry == nullptr) {
        return nullptr;
    }
    switch (entry->transport) {
    case Transport_UsbPipe:
        return new (std::nothrow)
            UsbPipeConnection(entry->vendorId, entry->productId, DeviceTable::secondProductId(*entry));
    case Transport_PelagoHid:
        return new (std::nothrow)
            PelagoConnection(entry->vendorId, entry->productId, DeviceTable::secondProductId(*entry));
    case Transport_KeyboardHid:
        return new (std::nothrow) QuimbyConnection(entry->vendorId, entry->productId);
    case Transport_Legacy:
        return legacyConnection(*entry);
    case Transport_None:
        return nullptr;
    }
    // Reached only by a transport value outside the cases above.
    return nullptr;
}

// Consults the table alone, so true does not promise that createDeviceConnection succeeds:
// allocation can still fail.
bool Platform::hasTransport(ZelvarDeviceModel model) {
    const ZvDeviceEntry* entry = DeviceTable::find(model);
    return entry != nullptr && entry->transport != Transport_None;
}

// Deleting null does nothing, so the result of a failed create may be passed in.
void Platform::destroyDeviceConnection(ZelvarDeviceConnection* connection) {
    delete connection;
}

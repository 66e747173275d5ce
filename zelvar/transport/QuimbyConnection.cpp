#include "transport/QuimbyConnection.h"

QuimbyConnection::QuimbyConnection(unsigned short vendorId, unsigned short productId)
    : m_vendorId(vendorId), m_productId(productId) {
    hid_init();
}

QuimbyConnection::~QuimbyConnection() {
    close();
    hid_exit();
}

bool QuimbyConnection::selectInterface(const std::vector<hid_device_info>& entries, hid_device_info& chosen,
                                       int& version) const {
    bool found = false;
    for (const hid_device_info& entry : entries) {
        if (entry.vendorId != m_vendorId || entry.productId != m_productId) {
            continue;
        }
        version = entry.releaseNumber;
        if (entry.maxFeatureReportSize == kFeatureReportLength) {
            chosen = entry;
            found = true;
        }
    }
    return found;
}

bool QuimbyConnection::findInterface(hid_device_info& entry) {
    int version = m_version;
    return selectInterface(hid_enumerate(m_vendorId, m_productId), entry, version);
}

ZvStatus QuimbyConnection::open() {
    hid_device_info entry;
    if (!selectInterface(hid_enumerate(m_vendorId, m_productId), entry, m_version))
        return isOpen() ? ZvStatus() : ZvStatus(ZvError::Kind_NoDevice, "The keyboard is not attached.");
    close();
    return openPath(entry.path, m_device);
}

bool QuimbyConnection::isOpen() {
    return m_device != kNoDevice;
}

void QuimbyConnection::close() {
    hid_close(m_device);
    hid_close(m_secondDevice);
    m_device = kNoDevice;
    m_secondDevice = kNoDevice;
}

ZvStatus QuimbyConnection::reconnect() {
    return {ZvError::Kind_Unsupported, "The keyboard cannot be re-enumerated."};
}

bool QuimbyConnection::isConnected() {
    return !hid_enumerate(m_vendorId, m_productId).empty();
}

ZvStatus QuimbyConnection::setCommand(unsigned char* report, bool longWait) {
    if (hid_send_feature_report(m_device, report, kFeatureReportLength) != kFeatureReportLength) {
        hidFailure(m_device, "Sending the keyboard a feature report");
        return lastError();
    }
    pause(kCommandPauseMs);
    if (longWait) {
        pause(kLongCommandExtraPauseMs);
    }
    return {};
}

ZvStatus QuimbyConnection::getCommand(unsigned char* report, bool) {
    const unsigned char reportId = report[0];
    if (ZvStatus sent = setCommand(report, false); !sent) {
        return sent;
    }
    report[0] = reportId;
    if (hid_get_feature_report(m_device, report, kFeatureReportLength) != kFeatureReportLength) {
        hidFailure(m_device, "Reading the keyboard's feature report");
        return lastError();
    }
    return {};
}

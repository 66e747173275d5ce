#pragma once

#include "backend/DeviceBackend.h"
#include "transport/ZelvarDeviceConnection.h"

#include <cstdint>

// Vendor USB transport: requests go to pipe 2 of the device's second
// interface, replies come from pipe 1, at most 64 bytes each.
class UsbPipeConnection : public ZelvarDeviceConnection {
public:
    static constexpr int kMaxMessageSize = 64;
    static constexpr int kHeaderSize = 4;
    static constexpr int kCommandOffset = 1;
    static constexpr unsigned kNormalTimeoutMs = 5000;
    static constexpr unsigned kLongTimeoutMs = 20000;
    static constexpr unsigned kDrainTimeoutMs = 1;
    // Stale replies tolerated by a drain before it says the pipe is stuck.
    static constexpr int kDrainWarningLimit = 10;

    UsbPipeConnection(unsigned short vendorId, unsigned short productId, unsigned short secondProductId);

    bool exists() override;
    bool present() override;
    ZvStatus open() override;
    bool isOpen() override;
    void close() override;
    ZvStatus reconnect() override;
    int transfer(unsigned char* buffer, int length, TransferType type) override;

    void flushTransfers();

private:
    // Records the pipe's error code in the words users know; returns -1.
    int pipeFailure(int error);

    DeviceBackend::Handle m_interface = 0;
    // The backend has one handle for device and interface; this records
    // whether the device may still be re-enumerated through it.
    DeviceBackend::Handle m_device = 0;
    uint16_t m_vendorId;
    uint16_t m_productId;
    uint16_t m_secondProductId;
};

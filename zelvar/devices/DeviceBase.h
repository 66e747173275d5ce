#pragma once

#include "devices/ZelvarDeviceModel.h"
#include "transport/ZelvarDeviceConnection.h"

#include <cstdint>
#include <functional>

// Running-application numbers exchanged by readCurrentApp / switchCurrentApp.
enum ZvApplication {
    Application_Boot = 1,
    Application_Normal = 2,
    Application_Test = 3,
};

class DeviceBase {
public:
    enum DeviceState {
        DeviceState_NoConnection = 1,
        DeviceState_NotOpen = 2,
        DeviceState_NotResponding = 3,
        DeviceState_UnknownMode = 4,
        DeviceState_BootMode = 5,
        DeviceState_NormalMode = 6,
        DeviceState_TestMode = 7,
    };

    enum FlashResult {
        FlashResult_Succeeded = 0,
        FlashResult_NotReady = 1,
        FlashResult_AlreadyStarted = 2,
        FlashResult_TransferFailed = 3,
        FlashResult_UnexpectedlyStopped = 4,
        FlashResult_FileFailed = 5,
        FlashResult_Failed = 6,
    };

    struct DeviceVersion {
        uint32_t vendorId = 0;
        uint32_t productId = 0;
        uint32_t uniqueId[3] = {0, 0, 0};
    };

    struct FirmwareVersion {
        int major = 0;
        int minor = 0;
        char revision[41] = {};
        // The older mice count their minor number in hundredths: 1.05, not 1.5.
        int minorDigits = 1;

        bool lessThan(int otherMajor, int otherMinor) const {
            return major < otherMajor || (major == otherMajor && minor < otherMinor);
        }
        bool greaterThan(int otherMajor, int otherMinor) const {
            return major > otherMajor || (major == otherMajor && minor > otherMinor);
        }
        bool lessEqualThan(int otherMajor, int otherMinor) const {
            return !greaterThan(otherMajor, otherMinor);
        }
        bool greaterEqualThan(int otherMajor, int otherMinor) const {
            return !lessThan(otherMajor, otherMinor);
        }
    };

    using ProgressFunction = std::function<void(int, int)>;

    DeviceBase() = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    virtual ZelvarDeviceModel model() const = 0;
    virtual const char* modelName() const = 0;
    virtual const wchar_t* commandName() const = 0;
    virtual const wchar_t* productType() const = 0;
    virtual int targetId() const = 0;
    virtual bool reset() { return false; }
    virtual bool poke(int size, ZelvarDeviceConnection::TransferType type) = 0;
    virtual bool getDeviceVersion(DeviceVersion& version) = 0;
    virtual bool getFirmwareVersion(FirmwareVersion& version) = 0;
    virtual bool readCurrentApp(int& app) {
        (void)app;
        return false;
    }
    virtual bool switchCurrentApp(int app, int attempts) {
        (void)app;
        (void)attempts;
        return false;
    }
    virtual FlashResult flash(const unsigned char* image, unsigned int size, ProgressFunction progress) {
        (void)image;
        (void)size;
        (void)progress;
        return FlashResult_Failed;
    }
    virtual bool addProfile(unsigned char index) {
        (void)index;
        return false;
    }
    virtual bool deleteProfile(unsigned char index) {
        (void)index;
        return false;
    }
    virtual bool setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) {
        (void)profileIndex;
        (void)dpiIndex;
        return false;
    }
    virtual bool getProfileCount(unsigned char& count, unsigned char& maximum) {
        (void)count;
        (void)maximum;
        return false;
    }
    virtual bool getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
        (void)profileIndex;
        (void)dpiIndex;
        return false;
    }
    virtual DeviceState evaluateState() = 0;

    // Created on first use by the platform factory; a null answer is asked again
    // next time, so a model without a transport stays without one.
    ZelvarDeviceConnection* connection();

    // Hands the device a connection of the caller's making (tests use it to
    // put a scripted transport behind a device). The device owns it from now on.
    void adoptConnection(ZelvarDeviceConnection* connection);

protected:
    // Device objects live for the whole process and are never deleted through
    // a base pointer.
    ~DeviceBase();

    // Steps shared by every evaluateState(): no connection, not open, no answer.
    // Returns true and sets `app` when the running application could be read.
    bool readStateApp(DeviceState& state, int& app);

private:
    ZelvarDeviceConnection* m_connection = nullptr;
};

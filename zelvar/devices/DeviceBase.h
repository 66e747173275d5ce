#pragma once

#include "common/ZvError.h"
#include "devices/ZelvarDeviceModel.h"
#include "transport/ZelvarDeviceConnection.h"

#include <cstdint>
#include <functional>
#include <string>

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
    // Each operation fails with why, its context in front ("could not add
    // profile 3: ..."); one the device does not do is Kind_Unsupported.
    virtual ZvStatus reset() { return unsupported("reset"); }
    virtual ZvStatus poke(int size, ZelvarDeviceConnection::TransferType type) = 0;
    virtual ZvStatus getDeviceVersion(DeviceVersion& version) = 0;
    virtual ZvStatus getFirmwareVersion(FirmwareVersion& version) = 0;
    virtual ZvStatus readCurrentApp(int& app) {
        (void)app;
        return unsupported("read the running application");
    }
    virtual ZvStatus switchCurrentApp(int app, int attempts) {
        (void)app;
        (void)attempts;
        return unsupported("switch the running application");
    }
    [[nodiscard]] virtual FlashResult flash(const unsigned char* image, unsigned int size,
                                            ProgressFunction progress) {
        (void)image;
        (void)size;
        (void)progress;
        return FlashResult_Failed;
    }
    virtual ZvStatus addProfile(unsigned char index) {
        (void)index;
        return unsupported("add a profile");
    }
    virtual ZvStatus deleteProfile(unsigned char index) {
        (void)index;
        return unsupported("delete a profile");
    }
    virtual ZvStatus setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) {
        (void)profileIndex;
        (void)dpiIndex;
        return unsupported("select a profile");
    }
    virtual ZvStatus getProfileCount(unsigned char& count, unsigned char& maximum) {
        (void)count;
        (void)maximum;
        return unsupported("read the profile count");
    }
    virtual ZvStatus getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
        (void)profileIndex;
        (void)dpiIndex;
        return unsupported("read the selected profile");
    }
    virtual DeviceState evaluateState() = 0;

    // Why the last flash (or compare) did not succeed: a failed transfer's
    // reason or what the boot loader answered. Empty after a success.
    const ZvError& flashError() const { return m_flashError; }

    // Created on first use by the platform factory; a null answer is asked again
    // next time, so a model without a transport stays without one.
    ZelvarDeviceConnection* connection();

    // Hands the device a connection of the caller's making (tests use it to
    // put a scripted transport behind a device). The device owns it from now on.
    void adoptConnection(ZelvarDeviceConnection* connection);

protected:
    ZvError m_flashError;

    // Device objects live for the whole process and are never deleted through
    // a base pointer.
    ~DeviceBase();

    // "could not <what>: the <model> does not do that".
    ZvStatus unsupported(const char* what) const {
        return ZvStatus(ZvError::Kind_Unsupported, std::string("the ") + modelName() + " does not do that")
            .addContext(std::string("could not ") + what);
    }

    // Steps shared by every evaluateState(): no connection, not open, no answer.
    // Returns true and sets `app` when the running application could be read.
    bool readStateApp(DeviceState& state, int& app);

private:
    ZelvarDeviceConnection* m_connection = nullptr;
};

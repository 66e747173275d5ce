#pragma once

#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"

#include <rapidjson/document.h>

#include <string>

// Stand-ins for a device that a zvr server of this machine holds: the
// console's commands run on them unchanged and print what they print on the
// device, while each read and write is a request to the server's WebSocket.
// What the protocol has no request for (the device's IDs, the flash state,
// macros by slot, raw memory) fails here; the commands that need it are not
// run through the server at all (ZelvarDeviceCommand::worksThroughServer).
namespace ServerDevices {

// What the protocol has no request for.
ZvStatus notThroughServer(const char* what);

// The port of a zvr server of this machine that lists `device`; 0 for none.
int serverHolding(const DeviceBase& device);

// The device object of `device` in the server's "devices" message; false
// when the server does not answer or does not list it.
bool deviceState(int port, const std::string& name, rapidjson::Document& answer,
                 const rapidjson::Value*& state);

// The mouse capabilities of the protocol's "capabilities" object.
void capabilitiesFromJson(const rapidjson::Value& json, MouseDeviceCapabilities& capabilities);

// A profile file into a slot of the device a stand-in stands for, with the
// server's importProfile: the server checks it against the device and stores
// its macros. False, with the server's reason, when it was refused.
bool importFile(DeviceBase& standIn, uint8_t profileIndex, const rapidjson::Value& envelope,
                std::string& problem);

} // namespace ServerDevices

class ServerMouse : public MouseDevice {
public:
    ServerMouse(const MouseDevice& mouse, int port);

    ZelvarDeviceModel model() const override { return m_model; }
    const char* modelName() const override { return m_modelName; }
    const wchar_t* commandName() const override { return m_commandName; }
    int targetId() const override { return m_targetId; }
    int port() const { return m_port; }
    ZvStatus poke(int, ZelvarDeviceConnection::TransferType) override {
        return ServerDevices::notThroughServer("poke");
    }
    ZvStatus reset() override;
    ZvStatus getDeviceVersion(DeviceVersion&) override {
        return ServerDevices::notThroughServer("the device version");
    }
    ZvStatus getFirmwareVersion(FirmwareVersion& version) override;
    ZvStatus readCurrentApp(int& app) override;
    ZvStatus switchCurrentApp(int app, int attempts) override;
    ZvStatus switchCurrentApp(int app, int attempts, bool skipReopen) override;
    FlashResult flash(const unsigned char*, unsigned int, ProgressFunction) override {
        return FlashResult_Failed;
    }
    ZvStatus addProfile(unsigned char index) override;
    ZvStatus deleteProfile(unsigned char index) override;
    ZvStatus setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) override;
    ZvStatus getProfileCount(unsigned char& count, unsigned char& maximum) override;
    ZvStatus getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) override;
    DeviceState evaluateState() override;
    ZvStatus getCapabilities(MouseDeviceCapabilities& capabilities) override;
    ZvStatus getProfile(unsigned char index, MouseDeviceProfile& profile,
                        ProfileParts* parts = nullptr) override;
    ZvStatus setProfile(unsigned char index, MouseDeviceProfile& profile,
                        ProfileParts* parts = nullptr) override;

private:
    bool state(rapidjson::Document& answer, const rapidjson::Value*& device);
    // The one request and its reply; false when the server refused it.
    bool ask(const std::string& request, const char* answerType, rapidjson::Document& answer);

    int m_port;
    std::string m_name;
    ZelvarDeviceModel m_model;
    const char* m_modelName;
    const wchar_t* m_commandName;
    int m_targetId;
};

class ServerKeyboard : public KeyboardDevice {
public:
    explicit ServerKeyboard(int port);
    int port() const { return m_port; }

    ZvStatus poke(int, ZelvarDeviceConnection::TransferType) override {
        return ServerDevices::notThroughServer("poke");
    }
    ZvStatus getDeviceVersion(DeviceVersion&) override {
        return ServerDevices::notThroughServer("the device version");
    }
    ZvStatus getFirmwareVersion(FirmwareVersion& version) override;
    ZvStatus readCurrentApp(int& app) override;
    ZvStatus switchCurrentApp(int app, int attempts) override;
    FlashResult flash(const unsigned char*, unsigned int, ProgressFunction) override {
        return FlashResult_Failed;
    }
    ZvStatus addProfile(unsigned char) override { return ServerDevices::notThroughServer("a profile added"); }
    ZvStatus deleteProfile(unsigned char) override {
        return ServerDevices::notThroughServer("a profile deleted");
    }
    ZvStatus setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) override;
    ZvStatus getProfileCount(unsigned char& count, unsigned char& maximum) override;
    ZvStatus getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) override;
    DeviceState evaluateState() override;
    ZvStatus getProfile(int profileIndex, KeyboardDeviceProfile& profile) override;
    ZvStatus setProfile(int profileIndex, const KeyboardDeviceProfile& profile) override;

private:
    int m_port;
};

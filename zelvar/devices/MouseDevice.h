#pragma once

#include "devices/DeviceBase.h"
#include "devices/DeviceTable.h"
#include "devices/MouseDeviceCapabilities.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvFlashState.h"
#include "devices/ZvHeartRateSensorMode.h"
#include "devices/ZvMemoryOffset.h"
#include "devices/ZvMouseMetrics.h"
#include "devices/ZvRegistryType.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

// The current generation of mice: short request/reply messages of a 4-byte
// header (0x01, command, p1, p2) and a payload, over the USB pipe or, on the
// Pelago, packed into HID reports whose transport counts two more bytes in
// every length.
class MouseDevice : public DeviceBase {
public:
    static constexpr int kMessageSize = 64;

    // The model's entry in the device table gives its identity and framing.
    explicit MouseDevice(ZelvarDeviceModel model);

    ZelvarDeviceModel model() const override { return m_entry.model; }
    const char* modelName() const override { return m_entry.modelName; }
    const wchar_t* commandName() const override { return m_entry.commandName; }
    const wchar_t* productType() const override { return m_entry.productType; }
    int targetId() const override { return m_entry.model; }
    const ZvDeviceEntry& entry() const { return m_entry; }
    ZvStatus reset() override;
    ZvStatus poke(int size, ZelvarDeviceConnection::TransferType type) override;
    ZvStatus getDeviceVersion(DeviceVersion& version) override;
    ZvStatus getFirmwareVersion(FirmwareVersion& version) override;
    ZvStatus readCurrentApp(int& app) override;
    ZvStatus switchCurrentApp(int app, int attempts) override;
    FlashResult flash(const unsigned char* image, unsigned int size, ProgressFunction progress) override;
    ZvStatus addProfile(unsigned char index) override;
    ZvStatus deleteProfile(unsigned char index) override;
    ZvStatus setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) override;
    ZvStatus getProfileCount(unsigned char& count, unsigned char& maximum) override;
    ZvStatus getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) override;
    DeviceState evaluateState() override;

    // With skipReopen the caller reopens the connection itself.
    virtual ZvStatus switchCurrentApp(int app, int attempts, bool skipReopen);
    virtual FlashResult verifyFlash(const unsigned char* image, unsigned int size, ProgressFunction progress);
    // True when the boot loader in charge checks each block as it takes it
    // and cannot be asked to compare an image afterwards.
    virtual bool verifiesWhileFlashing() { return false; }

    bool isRunningNormalMode();

    // The one path of every command to the device (the mode switch excepted):
    // the connection's transfer, or 0 without a connection.
    [[nodiscard]] int transfer(unsigned char* buffer, int length, ZelvarDeviceConnection::TransferType type);

    // Maintenance, sensors and metrics.
    virtual ZvStatus getCapabilities(MouseDeviceCapabilities& capabilities);
    MouseDeviceCapabilities getCapabilities();
    ZvStatus getProductColor(unsigned char& colour);
    ZvStatus getErrorCodes(unsigned int& mask);
    ZvStatus resetErrorCodes();
    [[nodiscard]] int readTraceBuffer(unsigned char* buffer); // at most P bytes
    [[nodiscard]] unsigned int readMemory(unsigned char* buffer, ZvMemoryOffset area, unsigned int address,
                                          unsigned int size);
    ZvStatus readRegistry(ZvRegistryType type, unsigned char bank, unsigned int address, unsigned int& value);
    ZvStatus readSurfaceQuality(int& value);
    ZvStatus saveMouseMetrics();
    ZvStatus resetMouseMetrics();
    ZvStatus readMouseMetrics(ZvMouseMetrics& metrics);
    ZvStatus readMouseMetricsHID(ZvMouseMetricsHID& metrics);
    ZvStatus readGSR(unsigned short* samples, unsigned char& count); // at most P / 2 samples
    ZvStatus readHeartRateData(unsigned char* block, ZvHeartRateSensorMode& mode,
                               unsigned char& status); // 13 bytes
    ZvStatus readLighting(unsigned char& valueA, unsigned char& valueT, unsigned char p1, unsigned char p2);

    // Flashing.
    FlashResult flashCommand(unsigned char command, const unsigned char* image, unsigned int size,
                             ProgressFunction progress);
    ZvFlashState getFlashState();
    ZvFlashState prepareFlash();

    // Profiles, key commands and macros. getProfile and setProfile fail only
    // on the profile exchange itself; `parts`, when given, receives whether
    // the key commands and the macros were read too (a part that was not
    // keeps what the record held).
    struct ProfileParts {
        bool keyCommands = false;
        bool macros = false;
    };
    // Virtual, as the capabilities read: the console reaches a mouse a zvr
    // server holds through a stand-in that asks the server.
    virtual ZvStatus getProfile(unsigned char index, MouseDeviceProfile& profile,
                                ProfileParts* parts = nullptr);
    virtual ZvStatus setProfile(unsigned char index, MouseDeviceProfile& profile,
                                ProfileParts* parts = nullptr);
    ZvStatus getProfileKeyCommands(unsigned char index, MouseDeviceProfile& profile);
    ZvStatus setProfileKeyCommands(unsigned char index, MouseDeviceProfile& profile);
    ZvStatus getProfileMacroCommands(unsigned char index, MouseDeviceProfile& profile);
    // Stores a macro. When the memory is full, only macros no profile uses
    // are freed to make room; on failure the status says why, and so does
    // macroProblem() in the words of the profile messages.
    ZvStatus addMacro(const MouseDeviceProfile::Macro& macro, unsigned char& id, unsigned char header);
    // Why the last addMacro failed, as one clause ("the mouse's macro memory
    // is full (16 of 16 in use)"); empty after a success.
    const std::string& macroProblem() const { return m_macroProblem; }
    // Frees the macros stored since the last setProfile that no profile
    // uses: a write that is given up leaves the memory as it found it.
    void discardHeldMacros();
    ZvStatus removeMacro(unsigned char id);
    // Whether more than one profile plays the macro in slot `id` (or the
    // profiles could not be read): rewriting it there would change them all.
    bool macroShared(unsigned char id);
    ZvStatus getMacro(unsigned char id, MouseDeviceProfile::Macro& macro);
    // One state byte per macro slot into `states`, which holds `capacity`
    // bytes; more states than that fail as a reply beyond P does.
    ZvStatus getMacroStates(unsigned char* states, std::size_t capacity, unsigned char& count);
    template <std::size_t N> ZvStatus getMacroStates(unsigned char (&states)[N], unsigned char& count) {
        return getMacroStates(states, N, count);
    }
    ZvStatus purgeMacros();

    static constexpr int kHeartRateBlockSize = 13;
    static constexpr int kRevisionLength = 40;

protected:
    void readProfileParts(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts);

    struct Message {
        unsigned char bytes[kMessageSize] = {};
    };

    void begin(Message& message, unsigned char command, unsigned char p1 = 0, unsigned char p2 = 0) const;
    unsigned char* payload(Message& message) const { return message.bytes + m_dataOffset; }
    [[nodiscard]] int
    exchange(Message& message, int length,
             ZelvarDeviceConnection::TransferType type = ZelvarDeviceConnection::TransferType_Normal);
    // Why the last exchange did not give what was asked: the connection's
    // reason when the transfer failed, the reply's length otherwise.
    ZvError replyError();
    // replyError() after "could not <what>".
    ZvStatus failure(const std::string& what);
    // The device answered "no" (its result byte) to <what>.
    static ZvStatus refusal(const std::string& what);

    // A header-only command whose reply must be header-only too.
    [[nodiscard]] bool simpleCommand(unsigned char command, unsigned char p1 = 0, unsigned char p2 = 0,
                                     Message* reply = nullptr);

    const ZvDeviceEntry& m_entry;
    int m_dataOffset;   // D: where the payload starts
    int m_maxPayload;   // P: largest payload of one message
    int m_headerLength; // H: length of a header-only message as the transport counts it
    // Longest request the transport carries (the Pelago's report holds 62
    // message bytes); only the poke makes requests that could exceed it.
    int m_maxRequestLength;
    // What the last exchange returned: the reply length, or 0 / -1.
    int m_lastReply = 0;

private:
    // Slots addMacro filled for a profile not yet written: stored only, yet
    // not to be freed to make room for the same write's next macro.
    std::bitset<MouseDeviceProfile::kMacroCount> m_heldMacros;
    std::string m_macroProblem;

    ZvStatus uploadMacro(const MouseDeviceProfile::Macro& macro, unsigned char& id, unsigned char header);
    [[nodiscard]] bool flashBlock(unsigned char command, unsigned int block, const unsigned char* data,
                                  unsigned int length, ZelvarDeviceConnection::TransferType type,
                                  unsigned char& result);
};

// The models of the current generation: everything they are is in the table.
class TarvikMouse : public MouseDevice {
public:
    TarvikMouse() : MouseDevice(DeviceModel_Tarvik) {}
};

class OlrenSenseMouse : public MouseDevice {
public:
    OlrenSenseMouse() : MouseDevice(DeviceModel_OlrenSense) {}
};

class PelagoMouse : public MouseDevice {
public:
    PelagoMouse() : MouseDevice(DeviceModel_Pelago) {}
};

class OlrenProMouse : public MouseDevice {
public:
    OlrenProMouse() : MouseDevice(DeviceModel_OlrenPro) {}
};

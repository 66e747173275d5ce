#pragma once

#include "Hex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace zvremu {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// How the host reaches the device's command interface.
enum class Bus { UsbPipe, Hid };

// Running application, numbered as the firmware reports it.
enum class Mode : uint8_t { Boot = 1, Normal = 2, Test = 3 };

const char* modeName(Mode mode);
bool modeFromName(std::string_view name, Mode& mode);

// One top-level collection as hidapi enumerates it. Report sizes count the
// report ID byte when the collection numbers its reports.
struct HidInterface {
    int number = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    int maxInput = 0;
    int maxOutput = 0;
    int maxFeature = 0;
};

// What one host request did to the device.
struct Exchange {
    std::vector<Bytes> replies; // messages for the reply pipe, or input reports
    bool reenumerate = false;   // leave the bus and attach again (mode switch)
    int command = -1;           // command byte as the firmware read it, for the log
    Bytes message;              // the request without its transport framing
};

// A fault to play on later requests. Kinds a model does not know are refused.
struct FaultSpec {
    std::string kind;
    int command = -1;      // -1: any command
    int count = 1;         // requests it applies to; 0: until cleared
    int length = -1;       // wrong-length: the reply length to send, -1: one byte short
    int replyCommand = -1; // other-command: the command byte to answer with
};

// Takes the first fault of `kind` (of any kind when null) that applies to
// `command`, counting it down; false when none applies.
bool takeFault(std::vector<FaultSpec>& faults, const char* kind, int command, FaultSpec& taken);

// One device family's firmware as seen from the wire. The server owns bus
// presence, handles and queues; the model turns requests into replies.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    virtual const char* word() const = 0;
    virtual const char* productName() const = 0;
    virtual Bus bus() const = 0;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0; // under the running application
    virtual uint16_t release() const = 0;   // bcdDevice
    virtual std::string serial() const = 0;
    virtual int usbInterfaceCount() const = 0;
    virtual std::vector<HidInterface> hidInterfaces() const = 0;

    virtual Mode mode() const = 0;
    virtual bool setMode(Mode mode) = 0;

    // The emulator's clock in ms; the model integrates activity up to it.
    virtual void advanceTo(uint64_t now) = 0;
    // Power-up or re-enumeration: volatile state starts afresh.
    virtual void onAttach(uint64_t now) = 0;

    // false: the transfer itself fails (answered "io").
    virtual bool usbWrite(const Bytes& data, Exchange& exchange) = 0;
    virtual bool hidWrite(int interfaceNumber, const Bytes& data, Exchange& exchange) = 0;
    virtual bool hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) = 0;
    virtual bool hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) = 0;

    // Messages in queueNow go straight into the reply pipe (stale replies).
    virtual bool addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) = 0;
    virtual void clearFaults() = 0;

    virtual void writeState(JsonWriter& writer, bool withImage) const = 0;
    virtual bool applyState(const rapidjson::Value& state, std::string& error) = 0;
};

// The model words of the control interface.
bool isModelWord(std::string_view word);
// Null for a word that names no emulated family yet.
std::unique_ptr<DeviceModel> createModel(std::string_view word);

} // namespace zvremu

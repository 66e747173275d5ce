/*
 * Builds the HID report descriptors and the USB device and configuration descriptors that emulated
 * devices publish. Descriptor collects HID items in call order; the pointer, keyboard and vendor
 * functions each fill one, and reportDescriptor picks among them by an interface's usage and
 * report sizes. usbDescriptors takes its report descriptor lengths from the same functions, so the
 * length announced over USB agrees with the descriptor itself. No state is kept between calls.
 */
#include "KernelDescriptors.h"

#include "KeyboardModel.h"
#include "LegacyModel.h"
#include "MouseModel.h"

#include <string_view>

namespace kerneltest {
namespace {

// Short items of the HID report descriptor: prefix = tag | type | size code.
enum ItemPrefix : uint8_t {
    Input = 0x80,
    Output = 0x90,
    Feature = 0xB0,
    Collection = 0xA0,
    EndCollection = 0xC0,
    UsagePage = 0x04,
    LogicalMinimum = 0x14,
    LogicalMaximum = 0x24,
    ReportSize = 0x74,
    ReportId = 0x84,
    ReportCount = 0x94,
    Usage = 0x08,
    UsageMinimum = 0x18,
    UsageMaximum = 0x28,
};

constexpr uint32_t kData = 0x02;     // data, variable, absolute
constexpr uint32_t kRelative = 0x06; // data, variable, relative
constexpr uint32_t kConstant = 0x01;
constexpr uint32_t kArray = 0x00;
constexpr uint32_t kApplication = 0x01;
constexpr uint32_t kPhysical = 0x00;

// Order carries meaning here: page, limits, size and count stay in force until they are set again,
// while usages apply to the next main item (Input, Output, Feature or Collection) and are then
// forgotten. The prefixes leave their low two bits clear for the size code.
class Descriptor {
public:
    // Picks the shortest encoding of an unsigned value.
    Descriptor& item(uint8_t prefix, uint32_t value) {
        // Usage 0x0238 does not fit one byte, so it becomes 0x08 | 2 = 0x0A followed by 38 02.
        if (value <= 0xFF) {
            return raw(prefix | 1, value, 1);
        }
        if (value <= 0xFFFF) {
            return raw(prefix | 2, value, 2);
        }
        // Size code 3 stands for four data bytes, not three.
        return raw(prefix | 3, value, 4);
    }
    // Signed logical limits need their sign bit at the chosen width.
    Descriptor& signedItem(uint8_t prefix, int32_t value) {
        // -127 fits one byte and is stored as 81; 32767 needs two, FF 7F. There is no wider form,
        // so a value must fit 16 bits.
        if (value >= -128 && value <= 127) {
            return raw(prefix | 1, static_cast<uint32_t>(value), 1);
        }
        return raw(prefix | 2, static_cast<uint32_t>(value), 2);
    }
    Descriptor& end() {
        m_bytes.push_back(EndCollection);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return m_bytes; }

private:
    // Writes the low bytes first. For -32767 the cast gives 0xFFFF8001, of which size 2 keeps 01
    // 80. The size must agree with the code already set in the prefix, or a parser loses step with
    // the items.
    Descriptor& raw(uint8_t prefix, uint32_t value, int size) {
        m_bytes.push_back(prefix);
        for (int i = 0; i < size; ++i) {
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};

// Pointer collection: 16 buttons, 16-bit X and Y, wheel and pan: 8 bytes.
constexpr int kPointerInputSize = 8;
// The fields add up to 2 bytes of buttons, 4 of X and Y, 1 of wheel and 1 of pan. A change here
// must keep kPointerInputSize in step, because reportDescriptor compares the model's size with it.
std::vector<uint8_t> pointerDescriptor() {
    Descriptor d;
    d.item(UsagePage, 0x01).item(Usage, 0x02).item(Collection, kApplication);
    d.item(Usage, 0x01).item(Collection, kPhysical);
    d.item(UsagePage, 0x09).item(UsageMinimum, 1).item(UsageMaximum, 16);
    d.item(LogicalMinimum, 0).item(LogicalMaximum, 1).item(ReportCount, 16).item(ReportSize, 1);
    d.item(Input, kData);
    d.item(UsagePage, 0x01).item(Usage, 0x30).item(Usage, 0x31);
    d.signedItem(LogicalMinimum, -32767).signedItem(LogicalMaximum, 32767);
    d.item(ReportSize, 16).item(ReportCount, 2).item(Input, kRelative);
    d.item(Usage, 0x38).signedItem(LogicalMinimum, -127).signedItem(LogicalMaximum, 127);
    d.item(ReportSize, 8).item(ReportCount, 1).item(Input, kRelative);
    // Pan sets only its page and usage; the 8-bit size, the count of 1 and the limits of -127 to
    // 127 still hold from the wheel.
    d.item(UsagePage, 0x0C).item(Usage, 0x0238).item(Input, kRelative);
    d.end().end();
    return d.bytes();
}

// Boot keyboard: modifiers, a reserved byte and six keys in; five LEDs out.
constexpr int kKeyboardInputSize = 8;
constexpr int kKeyboardOutputSize = 1;
std::vector<uint8_t> keyboardDescriptor() {
    Descriptor d;
    d.item(UsagePage, 0x01).item(Usage, 0x06).item(Collection, kApplication);
    d.item(UsagePage, 0x07).item(UsageMinimum, 0xE0).item(UsageMaximum, 0xE7);
    d.item(LogicalMinimum, 0).item(LogicalMaximum, 1).item(ReportSize, 1).item(ReportCount, 8);
    d.item(Input, kData);
    d.item(ReportCount, 1).item(ReportSize, 8).item(Input, kConstant);
    // The LEDs are one bit each and reuse the limits 0 and 1 set for the modifiers.
    d.item(UsagePage, 0x08).item(UsageMinimum, 1).item(UsageMaximum, 5).item(ReportCount, 5);
    d.item(ReportSize, 1).item(Output, kData);
    // Three constant bits fill the five LED bits up to the one byte of kKeyboardOutputSize.
    d.item(ReportCount, 1).item(ReportSize, 3).item(Output, kConstant);
    d.item(UsagePage, 0x07).item(UsageMinimum, 0).item(UsageMaximum, 0x65);
    d.item(LogicalMinimum, 0).item(LogicalMaximum, 0x65).item(ReportSize, 8).item(ReportCount, 6);
    // An array field: each of the six bytes holds the code of a pressed key, instead of one bit
    // standing for each key.
    d.item(Input, kArray);
    d.end();
    return d.bytes();
}

struct VendorReport {
    uint8_t id;
    uint8_t main; // Input, Output or Feature
    int size;     // with the report ID byte
};

// A vendor collection of byte-wide reports. Each report's size counts its ID
// byte, as the model's interface sizes do.
std::vector<uint8_t> vendorDescriptor(const zvremu::HidInterface& hid,
                                      const std::vector<VendorReport>& reports) {
    Descriptor d;
    d.item(UsagePage, hid.usagePage).item(Usage, hid.usage).item(Collection, kApplication);
    d.item(LogicalMinimum, 0).item(LogicalMaximum, 0xFF).item(ReportSize, 8);
    for (const VendorReport& report : reports) {
        // The ID byte is not part of the declared data: a report of size 64 gets a count of 63.
        // The size must be at least 1, since 0 would wrap to a huge unsigned count.
        d.item(ReportId, report.id).item(ReportCount, static_cast<uint32_t>(report.size - 1));
        d.item(Usage, 0x01).item(report.main, kData);
    }
    d.end();
    return d.bytes();
}

// Lists the reports vendorDescriptor declares. The words named here have fixed sets of feature
// reports; other models get up to three reports, one per direction, which can share one ID because
// the direction tells them apart.
std::vector<VendorReport> vendorReports(const zvremu::DeviceModel& model, const zvremu::HidInterface& hid) {
    const std::string_view word = model.word();
    if (word == "lumo") {
        return {{zvremu::keyboard::kReportId, Feature, hid.maxFeature}};
    }
    if (word == "old_tarvik" || word == "olren_classic") {
        namespace legacy = zvremu::legacy;
        const int shortSize = static_cast<int>(legacy::kShortReport);
        return {{legacy::kNormalReport, Feature, shortSize},
                {legacy::kBoot1Report, Feature, shortSize},
                {legacy::kBoot1Data, Feature, hid.maxFeature},
                {legacy::kBoot2Report, Feature, shortSize},
                {legacy::kBoot2Data, Feature, hid.maxFeature}};
    }
    std::vector<VendorReport> reports;
    const uint8_t id = zvremu::mouse::kHidReportId;
    // A size of 0 means the interface has no report in that direction. Skipping it also keeps size
    // - 1 from wrapping in vendorDescriptor.
    if (hid.maxInput > 0) {
        reports.push_back({id, Input, hid.maxInput});
    }
    if (hid.maxOutput > 0) {
        reports.push_back({id, Output, hid.maxOutput});
    }
    if (hid.maxFeature > 0) {
        reports.push_back({id, Feature, hid.maxFeature});
    }
    return reports;
}

// USB descriptors store 16-bit values low byte first: 0x1321 becomes 21 13.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void interfaceDescriptor(std::vector<uint8_t>& out, uint8_t number, uint8_t endpoints, uint8_t cls,
                         uint8_t subclass, uint8_t protocol) {
    out.insert(out.end(), {9, 4, number, 0, endpoints, cls, subclass, protocol, 0});
}

void hidClassDescriptor(std::vector<uint8_t>& out, size_t reportDescriptorLength) {
    out.insert(out.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
    put16(out, static_cast<uint16_t>(reportDescriptorLength));
}

void endpointDescriptor(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes, uint8_t interval) {
    out.insert(out.end(), {7, 5, address, attributes});
    put16(out, kBulkPacketSize);
    out.push_back(interval);
}

constexpr uint8_t kBulk = 0x02;
constexpr uint8_t kInterrupt = 0x03;

} // namespace

// The usage alone does not decide: the sizes must match the fixed layouts exactly. A pointer
// interface that also has a feature report, for example, is described as a vendor collection with
// report IDs.
std::vector<uint8_t> reportDescriptor(const zvremu::DeviceModel& model, const zvremu::HidInterface& hid) {
    const bool pointer = hid.usagePage == 0x01 && hid.usage == 0x02;
    if (pointer && hid.maxInput == kPointerInputSize && hid.maxOutput == 0 && hid.maxFeature == 0) {
        return pointerDescriptor();
    }
    const bool keyboard = hid.usagePage == 0x01 && hid.usage == 0x06;
    if (keyboard && hid.maxInput == kKeyboardInputSize && hid.maxOutput == kKeyboardOutputSize &&
        hid.maxFeature == 0) {
        return keyboardDescriptor();
    }
    return vendorDescriptor(hid, vendorReports(model, hid));
}

std::vector<uint8_t> usbDescriptors(const zvremu::DeviceModel& model) {
    std::vector<uint8_t> out = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
    put16(out, model.vendorId());
    put16(out, model.productId());
    put16(out, model.release());
    // The serial's string index is 0, meaning no string, when the model has no serial.
    out.insert(out.end(), {1, 2, static_cast<uint8_t>(model.serial().empty() ? 0 : 3), 1});

    // The interfaces are built first, because the configuration header in front of them carries
    // their count and the total length.
    std::vector<uint8_t> body;
    uint8_t interfaces = 0;
    if (model.bus() == zvremu::Bus::UsbPipe) {
        const std::vector<uint8_t> pointer = pointerDescriptor();
        interfaceDescriptor(body, 0, 1, 3, 1, 2);
        hidClassDescriptor(body, pointer.size());
        endpointDescriptor(body, 0x83, kInterrupt, 1);
        interfaceDescriptor(body, 1, 2, 0xFF, 0, 0);
        endpointDescriptor(body, kBulkIn, kBulk, 0);
        endpointDescriptor(body, kBulkOut, kBulk, 0);
        interfaces = 2;
    } else {
        // Endpoint numbers follow the interface number: interface 1 reads on 0x82 and, if it has
        // output reports, writes on 0x02.
        for (const zvremu::HidInterface& hid : model.hidInterfaces()) {
            const bool withOutput = hid.maxOutput > 0;
            interfaceDescriptor(body, static_cast<uint8_t>(hid.number), withOutput ? 2 : 1, 3, 0, 0);
            hidClassDescriptor(body, reportDescriptor(model, hid).size());
            endpointDescriptor(body, static_cast<uint8_t>(0x81 + hid.number), kInterrupt, 1);
            if (withOutput) {
                endpointDescriptor(body, static_cast<uint8_t>(0x01 + hid.number), kInterrupt, 1);
            }
            ++interfaces;
        }
    }
    out.insert(out.end(), {9, 2});
    // The total includes the header's own 9 bytes. A pipe device has 9 + 9 + 7 for the pointer and
    // 9 + 7 + 7 for the vendor interface, so 48 + 9 = 57.
    put16(out, static_cast<uint16_t>(9 + body.size()));
    out.insert(out.end(), {interfaces, 1, 0, 0xA0, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace kerneltest

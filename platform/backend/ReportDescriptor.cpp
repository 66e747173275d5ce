/*
 * Walks a HID report descriptor item by item, carrying the global state forward, and adds up the
 * bits that Input, Output and Feature items declare under each report ID. The totals are turned
 * into byte sizes, and the largest of each kind stored, only after the whole descriptor has
 * parsed, so a failed parse leaves the sizes at 0. Local items and unhandled tags are stepped over
 * by their length, since they do not affect a report's size.
 */
#include "backend/ReportDescriptor.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace {

enum ItemType : uint8_t { ItemType_Main = 0, ItemType_Global = 1, ItemType_Local = 2 };

enum MainTag : uint8_t { MainTag_Input = 0x8, MainTag_Output = 0x9, MainTag_Feature = 0xB };

enum GlobalTag : uint8_t {
    GlobalTag_ReportSize = 0x7,
    GlobalTag_ReportId = 0x8,
    GlobalTag_ReportCount = 0x9,
    GlobalTag_Push = 0xA,
    GlobalTag_Pop = 0xB,
};

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr size_t kLongItemHeader = 3; // prefix, data size, long tag

enum ReportKind { Kind_Input, Kind_Output, Kind_Feature, Kind_Count };

// Values that stay in force from item to item until changed. Push and Pop save and restore them as
// one, so Pop also brings back the earlier report ID.
struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// A descriptor of at most 4096 bytes cannot nest deeper than this in any
// meaningful way; deeper pushes are refused rather than grown without bound.
constexpr size_t kMaxPushDepth = 64;

uint32_t itemValue(const uint8_t* data, size_t size) {
    switch (size) {
    case 1:
        return data[0];
    case 2:
        return readLe16(data);
    case 4:
        return readLe32(data);
    default:
        return 0;
    }
}

// Clamps at UINT64_MAX, so a run of huge fields cannot wrap round to a small total.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

bool ReportDescriptor::reportSizes(const uint8_t* descriptor, size_t length, ReportSizes& sizes) {
    sizes = ReportSizes{};
    // Bits declared per report ID and kind; ID 0 holds unnumbered reports.
    std::vector<std::array<uint64_t, Kind_Count>> bits(256, std::array<uint64_t, Kind_Count>{});
    GlobalState state;
    std::vector<GlobalState> stack;
    bool numbered = false;

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // The first test ensures that the size byte at pos + 1 exists before the second reads
            // it. Subtracting from length instead of adding to pos keeps the comparison free of
            // overflow.
            if (length - pos < kLongItemHeader || length - pos - kLongItemHeader < descriptor[pos + 1]) {
                return false;
            }
            pos += kLongItemHeader + descriptor[pos + 1];
            continue;
        }
        static constexpr size_t kDataSizes[4] = {0, 1, 2, 4};
        // The low two bits of the prefix are a size code, in which 3 stands for four bytes. For
        // example, 0x95 splits into tag 9, type 1 and code 1: a Report Count with one data byte.
        const size_t dataSize = kDataSizes[prefix & 0x3];
        if (length - pos - 1 < dataSize) {
            return false;
        }
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        const uint32_t value = itemValue(descriptor + pos + 1, dataSize);
        pos += 1 + dataSize;

        if (type == ItemType_Global) {
            switch (tag) {
            case GlobalTag_ReportSize:
                state.reportSize = value;
                break;
            case GlobalTag_ReportCount:
                state.reportCount = value;
                break;
            case GlobalTag_ReportId:
                state.reportId = static_cast<uint8_t>(value);
                // Holds for the whole descriptor: a single Report ID item makes every nonzero size
                // include the ID byte.
                numbered = true;
                break;
            case GlobalTag_Push:
                if (stack.size() >= kMaxPushDepth) {
                    return false;
                }
                stack.push_back(state);
                break;
            case GlobalTag_Pop:
                if (stack.empty()) {
                    return false;
                }
                state = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == ItemType_Main) {
            int kind = -1;
            if (tag == MainTag_Input) {
                kind = Kind_Input;
            } else if (tag == MainTag_Output) {
                kind = Kind_Output;
            } else if (tag == MainTag_Feature) {
                kind = Kind_Feature;
            }
            if (kind >= 0) {
                // Widened before multiplying, as the product of two 32-bit values may need 64
                // bits.
                const uint64_t itemBits = static_cast<uint64_t>(state.reportSize) * state.reportCount;
                bits[state.reportId][kind] = saturatingAdd(bits[state.reportId][kind], itemBits);
            }
        }
    }

    int* const maxima[Kind_Count] = {&sizes.maxInput, &sizes.maxOutput, &sizes.maxFeature};
    for (const auto& perKind : bits) {
        for (int kind = 0; kind < Kind_Count; ++kind) {
            if (perKind[kind] == 0) {
                continue;
            }
            // Rounds up to whole bytes: 12 bits give 1 + 1 = 2, or 3 when reports are numbered.
            const uint64_t bytes =
                saturatingAdd(perKind[kind] / 8 + (perKind[kind] % 8 != 0), numbered ? 1 : 0);
            *maxima[kind] = std::max(*maxima[kind], static_cast<int>(std::min<uint64_t>(bytes, INT_MAX)));
        }
    }
    return true;
}

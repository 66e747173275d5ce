#include "devices/ZvrFile.h"

#include "common/ByteOrder.h"
#include "devices/DeviceBase.h"

#include <cstdint>
#include <cstring>

namespace {

// Header: four bytes nobody reads, then the entry count.
constexpr uint64_t kOffsetEntryCount = 4;
constexpr uint64_t kOffsetEntries = 6;

// Entry: target id, image offset, image length, four bytes nobody reads.
constexpr uint64_t kEntrySize = 16;
constexpr uint64_t kEntryTarget = 0;
constexpr uint64_t kEntryOffset = 4;
constexpr uint64_t kEntryLength = 8;
static_assert(kOffsetEntryCount + 2 == kOffsetEntries);
static_assert(kEntryLength + 4 + 4 == kEntrySize);

// Mouse block numbers are 16-bit and 0xFFFF ends the image, so an image gets
// at most 65534 blocks. Judged with the smallest block any mouse takes (the
// Pelago's 58 bytes), the bound holds whichever target the image is for.
constexpr uint64_t kMaxBlocks = 0xFFFE;
constexpr uint64_t kSmallestBlock = 58;
constexpr uint64_t kMaxImageSize = kMaxBlocks * kSmallestBlock;

// The first entry for `target` of a table that lies inside the file.
struct Entry {
    bool found = false;
    uint64_t index = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

Entry findEntry(const unsigned char* file, uint64_t entryCount, int32_t target) {
    for (uint64_t i = 0; i < entryCount; ++i) {
        const unsigned char* entry = file + kOffsetEntries + i * kEntrySize;
        if (static_cast<int32_t>(readLe32(entry + kEntryTarget)) == target)
            return {true, i, readLe32(entry + kEntryOffset), readLe32(entry + kEntryLength)};
    }
    return {};
}

} // namespace

bool looksLikeZvrContainer(const unsigned char* file, unsigned int fileSize,
                           bool (*isTarget)(int32_t target)) {
    if (file == nullptr || fileSize < kOffsetEntries)
        return false;
    const uint64_t count = readLe16(file + kOffsetEntryCount);
    const uint64_t tableEnd = kOffsetEntries + count * kEntrySize;
    if (count == 0 || tableEnd > fileSize)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = file + kOffsetEntries + i * kEntrySize;
        const uint64_t offset = readLe32(entry + kEntryOffset);
        const uint64_t length = readLe32(entry + kEntryLength);
        if (!isTarget(static_cast<int32_t>(readLe32(entry + kEntryTarget))) || offset < tableEnd ||
            offset + length > fileSize)
            return false;
    }
    return true;
}

std::unique_ptr<unsigned char[]> parseZVRfile(const unsigned char* file, unsigned int fileSize,
                                              const DeviceBase* device, unsigned int& size) {
    if (file == nullptr || device == nullptr || fileSize < kOffsetEntries)
        return nullptr;
    // 64-bit arithmetic: no entry count, offset or length can wrap a bound.
    const uint64_t available = fileSize;
    const uint64_t entryCount = readLe16(file + kOffsetEntryCount);
    if (kOffsetEntries + entryCount * kEntrySize > available)
        return nullptr;

    // The first match decides: a broken entry for this target gives no image
    // rather than a later one the maker did not mean to be used.
    const Entry entry = findEntry(file, entryCount, device->targetId());
    if (!entry.found || entry.offset + entry.length > available || entry.length > kMaxImageSize)
        return nullptr;
    std::unique_ptr<unsigned char[]> image(new unsigned char[entry.length]);
    if (entry.length > 0)
        std::memcpy(image.get(), file + entry.offset, entry.length);
    size = static_cast<unsigned int>(entry.length);
    return image;
}

std::string zvrDamage(const unsigned char* file, unsigned int fileSize, int32_t target) {
    const uint64_t available = fileSize;
    if (file == nullptr || available < kOffsetEntries)
        return "it holds " + std::to_string(available) + " bytes, less than its " +
               std::to_string(kOffsetEntries) + "-byte header";
    const uint64_t entryCount = readLe16(file + kOffsetEntryCount);
    const uint64_t tableEnd = kOffsetEntries + entryCount * kEntrySize;
    if (tableEnd > available)
        return "its table of " + std::to_string(entryCount) + " entries needs " + std::to_string(tableEnd) +
               " bytes; the file holds " + std::to_string(available);
    const Entry entry = findEntry(file, entryCount, target);
    const std::string which = "entry " + std::to_string(entry.index);
    if (entry.found && entry.offset + entry.length > available)
        return which + " puts its image at bytes " + std::to_string(entry.offset) + " to " +
               std::to_string(entry.offset + entry.length) + "; the file holds " + std::to_string(available);
    if (entry.found && entry.length > kMaxImageSize)
        return which + " holds an image of " + std::to_string(entry.length) + " bytes, more than the " +
               std::to_string(kMaxImageSize) + " a mouse can take";
    return std::string();
}

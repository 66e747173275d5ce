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

    const int32_t target = device->targetId();
    for (uint64_t i = 0; i < entryCount; ++i) {
        const unsigned char* entry = file + kOffsetEntries + i * kEntrySize;
        if (static_cast<int32_t>(readLe32(entry + kEntryTarget)) != target)
            continue;
        const uint64_t offset = readLe32(entry + kEntryOffset);
        const uint64_t length = readLe32(entry + kEntryLength);
        // The first match decides: a broken entry for this target gives no image
        // rather than a later one the maker did not mean to be used.
        if (offset + length > available || length > kMaxImageSize)
            return nullptr;
        std::unique_ptr<unsigned char[]> image(new unsigned char[length]);
        if (length > 0)
            std::memcpy(image.get(), file + offset, length);
        size = static_cast<unsigned int>(length);
        return image;
    }
    return nullptr;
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
    for (uint64_t i = 0; i < entryCount; ++i) {
        const unsigned char* entry = file + kOffsetEntries + i * kEntrySize;
        if (static_cast<int32_t>(readLe32(entry + kEntryTarget)) != target)
            continue;
        const uint64_t offset = readLe32(entry + kEntryOffset);
        const uint64_t length = readLe32(entry + kEntryLength);
        if (offset + length > available)
            return "entry " + std::to_string(i) + " puts its image at bytes " + std::to_string(offset) +
                   " to " + std::to_string(offset + length) + "; the file holds " + std::to_string(available);
        if (length > kMaxImageSize)
            return "entry " + std::to_string(i) + " holds an image of " + std::to_string(length) +
                   " bytes, more than the " + std::to_string(kMaxImageSize) + " a mouse can take";
        return std::string();
    }
    return std::string();
}

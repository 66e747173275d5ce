/*
 * Builds small container files in memory and checks which image parseZVRfile hands back for a
 * device, if any. A container is a 6-byte header with the entry count at byte 4, then 16-byte
 * table entries, then the images. Each device looks for its own target number, and the first entry
 * with that number decides. The tests check the returned pointer together with the size, which is
 * written only when an image is found.
 */
#include "devices/ZvrFile.h"

#include "common/ByteOrder.h"
#include "devices/MouseDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One table entry as the tests describe it. The offset counts from the start of the file, not from
// the end of the table.
struct Entry {
    int32_t target;
    uint32_t offset;
    uint32_t length;
};

constexpr uint32_t kTableStart = 6;
constexpr uint32_t kEntrySize = 16;

// A container with the given table; its images are the bytes that follow the
// table, each byte its own position, so a copy shows where it came from.
std::vector<uint8_t> container(const std::vector<Entry>& entries, uint32_t imageBytes, uint16_t count) {
    // Sized by the real entries, while count is written as given, so a test can make the header
    // claim more than the file holds.
    const uint32_t tableEnd = kTableStart + kEntrySize * static_cast<uint32_t>(entries.size());
    std::vector<uint8_t> file(tableEnd + imageBytes);
    // The whole file is filled first and the count and table are written over it. Since 7 is odd,
    // a value comes back only after 256 bytes. The last four bytes of an entry keep this filler.
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    writeLe16(file.data() + 4, count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        uint8_t* entry = file.data() + kTableStart + kEntrySize * i;
        writeLe32(entry, static_cast<uint32_t>(entries[i].target));
        writeLe32(entry + 4, entries[i].offset);
        writeLe32(entry + 8, entries[i].length);
    }
    return file;
}

std::vector<uint8_t> container(const std::vector<Entry>& entries, uint32_t imageBytes) {
    return container(entries, imageBytes, static_cast<uint16_t>(entries.size()));
}

std::vector<uint8_t> cut(std::vector<uint8_t> file, std::size_t length) {
    file.resize(length);
    return file;
}

// Images start right after a table of this many entries.
constexpr uint32_t imagesAfter(uint32_t entries) {
    // With three entries the images begin at 6 + 3 * 16 = 54.
    return kTableStart + kEntrySize * entries;
}

// Put into size before a call, so that a failed parse can be seen to leave it alone.
constexpr unsigned int kUntouched = 0xDEAD;

// The targets in the tests below are 1 for the Tarvik, 2 for the Olren Sense and 3 for the Pelago.
struct Devices {
    TarvikMouse tarvik;
    OlrenSenseMouse olrenSense;
    PelagoMouse pelago;
};

TEST(ZvrFile, PicksTheFirstEntryOfTheDevicesTarget) {
    Devices d;
    const uint32_t base = imagesAfter(3);
    // Two entries share target 2 with different lengths, 10 and 5, so taking the later one would
    // show in the size as well as in the bytes.
    const auto file = container({{2, base, 10}, {3, base + 10, 20}, {2, base + 30, 5}}, 35);
    struct Case {
        const char* name;
        const DeviceBase* device;
        bool found;
        uint32_t offset;
        uint32_t length;
    };
    const Case cases[] = {
        {"pelago: its own entry, the second", &d.pelago, true, base + 10, 20},
        {"olren sense: the first of two", &d.olrenSense, true, base, 10},
        {"tarvik: none", &d.tarvik, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int size = kUntouched;
        auto image = parseZVRfile(file.data(), static_cast<unsigned int>(file.size()), c.device, size);
        ASSERT_EQ(image != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(size, kUntouched);
            continue;
        }
        ASSERT_EQ(size, c.length);
        EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + size),
                  std::vector<uint8_t>(file.begin() + c.offset, file.begin() + c.offset + c.length));
    }
}

TEST(ZvrFile, EmptyTableYieldsNothing) {
    Devices d;
    const auto file = container({}, 16);
    // The casts give the list a single element type. Pointers to three different classes would not
    // let it be deduced.
    for (const DeviceBase* device :
         {static_cast<const DeviceBase*>(&d.tarvik), static_cast<const DeviceBase*>(&d.olrenSense),
          static_cast<const DeviceBase*>(&d.pelago)}) {
        unsigned int size = kUntouched;
        EXPECT_EQ(parseZVRfile(file.data(), static_cast<unsigned int>(file.size()), device, size), nullptr);
        EXPECT_EQ(size, kUntouched);
    }
}

// Nothing in a container is trusted to lie inside the file.
TEST(ZvrFile, RejectsWhatDoesNotLieInsideTheFile) {
    Devices d;
    const uint32_t base = imagesAfter(1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool found;
    };
    // With one entry, base is 22 and 40 image bytes make a file of 62. An image may end at 62, and
    // an empty one may start there, but not at 63. In the wrapping row 0xFFFFFFF0 + 0x20 comes to
    // 0x10 in 32 bits, which would look like a place inside the file, so the sum must not be
    // trusted in that width.
    const Case cases[] = {
        {"image ends at the file's end", container({{1, base, 40}}, 40), true},
        {"empty image at the file's end", container({{1, base + 40, 0}}, 40), true},
        {"image one byte past the end", container({{1, base, 41}}, 40), false},
        {"image starts past the end", container({{1, base + 41, 0}}, 40), false},
        {"offset and length wrap 32 bits", container({{1, 0xFFFFFFF0u, 0x20}}, 40), false},
        {"length of 4 GiB", container({{1, base, 0xFFFFFFFFu}}, 40), false},
        {"count claims more entries than the file holds", container({{1, base, 4}}, 10, 2), false},
        {"table cut in the middle of its entry", cut(container({{1, base, 0}}, 0), kTableStart + 8), false},
        {"header only", std::vector<uint8_t>{0, 0, 0, 0, 0, 0}, false},
        {"shorter than the header", std::vector<uint8_t>{0, 0, 0, 0, 1}, false},
        // The first entry for the target decides even when it is broken.
        {"broken first match hides a good second", container({{1, 0, 0x1000}, {1, imagesAfter(2), 4}}, 4),
         false},
        // Entries of other targets are never read beyond their table slot.
        {"broken entry of another target is skipped",
         container({{7, 0xFFFFFFF0u, 0x1000}, {1, imagesAfter(2), 4}}, 4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int size = kUntouched;
        auto image = parseZVRfile(c.file.data(), static_cast<unsigned int>(c.file.size()), &d.tarvik, size);
        EXPECT_EQ(image != nullptr, c.found);
        // Size changes exactly when an image is returned, including the empty image, whose size
        // becomes 0.
        EXPECT_EQ(size == kUntouched, !c.found);
    }
}

// Mouse block numbers are 16 bits with 0xFFFF ending the image: at most
// 65534 blocks of the Pelago's 58 bytes.
TEST(ZvrFile, RejectsImagesTooLongForBlockNumbers) {
    Devices d;
    const uint32_t base = imagesAfter(1);
    // This is 3800972 bytes. One byte more would need a 65535th block.
    const uint32_t longest = 65534u * 58u;
    for (uint32_t length : {longest, longest + 1}) {
        SCOPED_TRACE(length);
        // The file really holds the image at both lengths, so the bounds checks pass and only the
        // block limit can reject the longer one.
        const auto file = container({{3, base, length}}, length);
        unsigned int size = kUntouched;
        auto image = parseZVRfile(file.data(), static_cast<unsigned int>(file.size()), &d.pelago, size);
        EXPECT_EQ(image != nullptr, length == longest);
    }
}

} // namespace

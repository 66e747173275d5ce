#include "backend/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Vendor page with numbered feature reports of 1040 and 63 data bytes and a
// 63-byte input report, as the older mice's command interface declares them.
const Bytes kVendorFeatures = {
    0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x85, 0x61,       //   Report ID (0x61)
    0x96, 0x10, 0x04, //   Report Count (1040)
    0x09, 0x01,       //   Usage (1)
    0xB1, 0x02,       //   Feature (Data, Variable, Absolute)
    0x85, 0x60,       //   Report ID (0x60)
    0x95, 0x3F,       //   Report Count (63)
    0x09, 0x01,       //   Usage (1)
    0xB1, 0x02,       //   Feature
    0x85, 0x04,       //   Report ID (4)
    0x95, 0x3F,       //   Report Count (63)
    0x09, 0x01,       //   Usage (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0xC0,             // End Collection
};

// The standard boot keyboard: unnumbered, 8-byte input
// report (modifiers, reserved byte, six key codes) and 1-byte LED output.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,             // Generic Desktop, Keyboard, Collection (Application)
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,             // Key codes, modifiers E0..E7
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, // 8 x 1 bit
    0x81, 0x02,                                     // Input (modifier byte)
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,             // Input (reserved byte, constant)
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08,             // 5 x 1 bit, LED page
    0x19, 0x01, 0x29, 0x05, 0x91, 0x02,             // Output (LEDs)
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,             // Output (padding to a byte)
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, // 6 x 8 bits
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, // Input (key array)
    0xC0,                                           // End Collection
};

// The standard boot mouse: 3 buttons, padding, X and Y.
const Bytes kBootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, // Mouse, Application, Pointer, Physical
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, // Buttons 1..3
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02,                         // Input (3 x 1 bit)
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,                         // Input (5-bit padding)
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, // X, Y, -127..127
    0x75, 0x08, 0x95, 0x02, 0x81, 0x06,                         // Input (2 x 8 bits, relative)
    0xC0, 0xC0,                                                 // End Collections
};

// A numbered mouse report whose odd bit count rounds up, a Push/Pop that must
// restore the report size, and a long item to skip.
const Bytes kNumberedWithPushPop = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, //
    0x85, 0x02,                         // Report ID (2)
    0x75, 0x01, 0x95, 0x05, 0x81, 0x02, // Input 5 x 1 bit
    0xA4,                               // Push
    0x75, 0x10, 0x95, 0x04, 0xB1, 0x02, //   Feature 4 x 16 bits
    0xB4,                               // Pop (report size 1, count 5 again)
    0x81, 0x02,                         // Input 5 x 1 bit: 10 bits in all
    0xFE, 0x02, 0x10, 0xAA, 0xBB,       // long item with two data bytes
    0xC0,
};

TEST(ReportDescriptorTest, LargestReportOfEachKind) {
    struct Case {
        const char* name;
        const Bytes& descriptor;
        int input, output, feature;
    };
    const Case cases[] = {
        {"vendor features", kVendorFeatures, 64, 0, 1041},
        {"boot keyboard", kBootKeyboard, 8, 1, 0},
        {"boot mouse", kBootMouse, 3, 0, 0},
        {"numbered, push/pop, long item", kNumberedWithPushPop, 3, 0, 9},
    };
    for (const Case& c : cases) {
        ReportDescriptor::ReportSizes sizes;
        EXPECT_TRUE(ReportDescriptor::reportSizes(c.descriptor.data(), c.descriptor.size(), sizes)) << c.name;
        EXPECT_EQ(sizes.maxInput, c.input) << c.name;
        EXPECT_EQ(sizes.maxOutput, c.output) << c.name;
        EXPECT_EQ(sizes.maxFeature, c.feature) << c.name;
    }
}

TEST(ReportDescriptorTest, MalformedDescriptorsGiveNoSizes) {
    const Bytes cases[] = {
        {0x75, 0x08, 0x96, 0x10},                   // Report Count cut short
        {0x75, 0x08, 0x95, 0x40, 0xB1},             // Feature item missing its data byte
        {0xFE, 0x05, 0x10, 0x00},                   // long item running past the end
        {0x75, 0x08, 0x95, 0x40, 0xB4, 0xB1, 0x02}, // Pop without Push
    };
    for (const Bytes& descriptor : cases) {
        ReportDescriptor::ReportSizes sizes;
        sizes.maxFeature = 99;
        EXPECT_FALSE(ReportDescriptor::reportSizes(descriptor.data(), descriptor.size(), sizes));
        EXPECT_EQ(sizes.maxInput, 0);
        EXPECT_EQ(sizes.maxOutput, 0);
        EXPECT_EQ(sizes.maxFeature, 0);
    }
}

TEST(ReportDescriptorTest, HugeCountsDoNotOverflow) {
    // 0xFFFFFFFF items of 0xFFFFFFFF bits, twice, on one report.
    const Bytes descriptor = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xB1, 0x02, 0xB1, 0x02};
    ReportDescriptor::ReportSizes sizes;
    EXPECT_TRUE(ReportDescriptor::reportSizes(descriptor.data(), descriptor.size(), sizes));
    EXPECT_GT(sizes.maxFeature, 1 << 30);
}

} // namespace

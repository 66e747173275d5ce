/*
 * Reads and writes 16-bit and 32-bit integers and floats in byte buffers by shifting single bytes,
 * so the buffer needs no alignment. No length is passed: the caller must provide two or four
 * bytes.
 */
#pragma once

#include <cstdint>

// Little-endian access to wire buffers, independent of the host's byte order.
inline uint16_t readLe16(const uint8_t* p) {
    // The bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readLe32(const uint8_t* p) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise reach
    // the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline float readLeFloat(const uint8_t* p) {
    uint32_t bits = readLe32(p);
    float f;
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer.
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

inline void writeLeFloat(uint8_t* p, float f) {
    uint32_t bits;
    __builtin_memcpy(&bits, &f, sizeof bits);
    writeLe32(p, bits);
}

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvremu {

using Bytes = std::vector<uint8_t>;

// The socket protocol's byte form: lower-case hex, two digits a byte.
std::string toHex(const uint8_t* data, size_t size);
inline std::string toHex(const Bytes& bytes) {
    return toHex(bytes.data(), bytes.size());
}

// Accepts upper and lower case; false for an odd length or a non-hex digit.
bool fromHex(std::string_view text, Bytes& out);

} // namespace zvremu

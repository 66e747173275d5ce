#pragma once

#include <string>
#include <string_view>

// Text on its way into a protocol message. One policy for all of it: text
// from outside (a client's request, a device, a file) is made valid UTF-8,
// each byte that starts no valid sequence becoming U+FFFD, and the JSON
// writer alone escapes it. One bad byte in a text frame makes a client drop
// the connection, and the request parser does not check UTF-8.
namespace JsonText {

// Length of the UTF-8 sequence that starts at text[i], or 0 when none does
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);
bool isValidUtf8(std::string_view text);
std::string toValidUtf8(std::string_view text);
// At most `maxBytes` of valid UTF-8 from the start of `text`, never cutting a character.
std::string truncatedUtf8(std::string_view text, std::size_t maxBytes);

// Wide device texts (product type, command name) keep the low 8 bits of
// each character, as the device JSON has always carried them.
std::string narrow(const wchar_t* text);

// Session application names are stricter: printable ASCII, "?" for every
// backslash, double quote, control byte and byte at or above 0x80.
std::string asciiName(std::string_view name);

} // namespace JsonText

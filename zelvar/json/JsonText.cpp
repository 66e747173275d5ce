/*
 * Cleans and shortens text by walking it one UTF-8 sequence at a time. utf8SequenceLength makes
 * the decision for the validity check, the repair and the truncation, so all three agree on what a
 * character is. The last two functions work on single characters and bytes instead.
 */
#include "json/JsonText.h"

namespace JsonText {

namespace {
constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only; later ones take 0x80 to 0xBF. After 0xE0 the
    // second byte starts at 0xA0, since a lower one would be an overlong form.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = utf8SequenceLength(text, i); length > 0) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result += kReplacement;
            // Advancing by one byte lets a valid sequence right after the bad byte survive.
            ++i;
        }
    }
    return result;
}

std::string truncatedUtf8(std::string_view text, std::size_t maxBytes) {
    // Repair comes first because a replacement takes three bytes where one stood. It also means
    // the length below is never 0, so the loop advances. With a limit of 4, two 3-byte characters
    // are cut to 3 bytes.
    const std::string valid = toValidUtf8(text);
    std::size_t end = 0;
    while (end < valid.size()) {
        const std::size_t length = utf8SequenceLength(valid, end);
        if (end + length > maxBytes)
            break;
        end += length;
    }
    return valid.substr(0, end);
}

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text != nullptr && *text != L'\0'; ++text)
        result += static_cast<char>(*text & 0xFF);
    return result;
}

std::string asciiName(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"' || byte < 0x20 || byte >= 0x80)
            c = '?';
    }
    return result;
}

} // namespace JsonText

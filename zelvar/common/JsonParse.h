#pragma once

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <cstring>

// Every JSON text we read comes from outside: a client, a file, the
// emulator. RapidJSON's default parser recurses once per nesting level, so a
// few hundred kilobytes of '[' overflow the stack; the iterative parser keeps
// its stack on the heap, and the depth bound keeps anything that later walks
// the document (copies, writers) from recursing without end. Header-only so
// that the emulator, which links nothing of zvr, reads its requests the same
// way.

// Far deeper than any message, profile or state of ours (about six levels).
constexpr std::size_t kMaxJsonDepth = 64;

// Deepest nesting of arrays and objects in the text, brackets inside strings
// not counted; stops counting once past `limit`.
inline std::size_t jsonNestingDepth(const char* text, std::size_t length, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < length && deepest <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// No NUL byte, and nested at most kMaxJsonDepth deep.
inline bool jsonTextInBounds(const char* text, std::size_t length) {
    return std::memchr(text, '\0', length) == nullptr &&
           jsonNestingDepth(text, length, kMaxJsonDepth) <= kMaxJsonDepth;
}

// Parses `text` into `document`; false (and a parse error or a Null document)
// for a text that is not JSON, holds a NUL byte (which RapidJSON would take
// for the end and let whatever follows through unread) or nests deeper than
// kMaxJsonDepth.
inline bool parseJsonText(rapidjson::Document& document, const char* text, std::size_t length) {
    if (!jsonTextInBounds(text, length)) {
        document.SetNull();
        return false;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(text, length);
    return !document.HasParseError();
}

// The same, parsed in place: `text[length]` must be a NUL, and the
// document's strings point into `text`, which must outlive them.
inline bool parseJsonTextInPlace(rapidjson::Document& document, char* text, std::size_t length) {
    if (!jsonTextInBounds(text, length)) {
        document.SetNull();
        return false;
    }
    document.ParseInsitu<rapidjson::kParseIterativeFlag>(text);
    return !document.HasParseError();
}

// The reason a text was refused, for answers that say why.
inline const char* jsonParseErrorText(const rapidjson::Document& document) {
    if (!document.HasParseError())
        return "nested too deeply or holds a NUL byte";
    return rapidjson::GetParseError_En(document.GetParseError());
}

/*
 * Checks that parseJsonText refuses text nested deeper than kMaxJsonDepth and reports other
 * malformed input.
 */
#include "common/JsonParse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Brackets balance: nested(2, "1") is [[1]], so only depth can get it refused.
std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

} // namespace

TEST(ParseJsonText, RefusesNestingBeyondTheBoundWithoutRecursing) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"type":"getServerInfo"})", true},
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        // Brackets inside strings, escaped quotes included, do not nest.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        // The inputs that overflowed the stack of the recursive parser.
        {std::string(110000, '['), false},
        {R"({"type":"getServerInfo","x":)" + nested(200000) + "}", false},
        {std::string("{}\0{}", 5), false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        // The size is passed explicitly, so the case with a NUL inside is judged on all 5 bytes.
        EXPECT_EQ(parseJsonText(document, c.text.data(), c.text.size()), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            // A refused text must not leave a partial tree behind.
            EXPECT_FALSE(document.IsObject() || document.IsArray());
        }
    }
}

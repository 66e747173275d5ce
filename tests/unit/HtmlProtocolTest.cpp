/*
 * Checks that escape replaces the characters HTML gives a meaning to, and that renderPage answers
 * a path such as /status with the heading alone.
 */
#include "server/HtmlProtocol.h"
#include "server/ZelvarServer.h"

#include <gtest/gtest.h>

TEST(HtmlProtocolTest, EscapesPeerTexts) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"localhost", "localhost"},
        {"", ""},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a&b\"c", "a&amp;b&quot;c"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlProtocol::escape(c.text), c.escaped) << c.text;
}

TEST(HtmlProtocolTest, OtherPathsGetTheHeadingOnly) {
    ZelvarServer server;
    const std::string page = HtmlProtocol::renderPage(server, "/status");
    EXPECT_EQ(page.find("<h2>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Zelvar Hub Service 1.5 ("), std::string::npos);
    // The closing tags are 19 characters long; the page must end with them directly after the
    // heading.
    EXPECT_EQ(page.substr(page.size() - 19), "</h1></body></html>");
}

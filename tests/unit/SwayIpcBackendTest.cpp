/*
 * Feeds SwayIpcBackend::consume with framed messages built in memory, so no compositor is needed.
 * consume takes complete messages off the buffer, calls the report for the focused windows it
 * learns of, and returns false with a reason in why when it refuses the input. One test covers
 * which messages produce a report, the other covers partial and refused input.
 */
#include "focus/SwayIpcBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string event(const std::string& json) {
    return SwayIpcBackend::frame(SwayIpcBackend::kWindowEvent, json);
}

struct Reports {
    std::vector<FocusWindow> windows;
    // The callback holds this, so the Reports object must outlive every use of it.
    FocusBackend::Report report() {
        return [this](const FocusWindow& w) { windows.push_back(w); };
    }
};

} // namespace

TEST(SwayIpcBackendTest, ReadsTheFocusedWindowFromEventsAndTheTree) {
    Reports seen;
    std::string why;
    std::string buffer =
        SwayIpcBackend::frame(SwayIpcBackend::kSubscribe, R"({"success": true})") +
        SwayIpcBackend::frame(SwayIpcBackend::kGetTree, R"({"nodes": [{"nodes": [
                             {"app_id": "one", "focused": false, "name": "One"},
                             {"floating_nodes": [], "nodes": [{"app_id": "two", "focused": true, "name": "Two",
                                                               "pid": 1}]}]}]})") +
        // XWayland under sway, and i3's X windows: the class names them.
        event(R"({"change": "focus", "container": {"app_id": null, "shell": "xwayland",
                                   "window_properties": {"class": "Steam"}, "name": "Steam", "focused": true}})") +
        event(R"({"change": "focus", "container": {"window_properties": {"class": "XTerm"},
                                   "name": null, "focused": true}})") +
        event(R"({"change": "title", "container": {"app_id": "bg", "name": "x", "focused": false}})") +
        event(R"({"change": "title", "container": {"app_id": "fg", "name": "New", "focused": true}})") +
        event(R"({"change": "new", "container": {"app_id": "n", "focused": true}})") +
        event("not json: a broken event is skipped");
    ASSERT_TRUE(SwayIpcBackend::consume(buffer, seen.report(), why)) << why;
    EXPECT_TRUE(buffer.empty());
    // Reported are the tree's nested focused node, both focus events and the title change of the
    // focused window. The title change of an unfocused window, the "new" event and the broken JSON
    // add nothing.
    ASSERT_EQ(seen.windows.size(), 4u);
    EXPECT_EQ(seen.windows[0].appId, "two");
    EXPECT_EQ(seen.windows[0].title, "Two");
    EXPECT_EQ(seen.windows[1].appId, "Steam");
    EXPECT_TRUE(seen.windows[1].xwayland);
    EXPECT_EQ(seen.windows[2].appId, "XTerm");
    // A window class alone does not mean XWayland: this container has no shell entry.
    EXPECT_FALSE(seen.windows[2].xwayland);
    EXPECT_EQ(seen.windows[3].title, "New");
}

TEST(SwayIpcBackendTest, WaitsForWholeMessagesAndRefusesBrokenFraming) {
    const std::string whole = event(R"({"change": "focus", "container": {"app_id": "a", "focused": true}})");
    Reports seen;
    std::string why;
    // Byte by byte: a message counts once it is all there.
    std::string buffer;
    for (char c : whole) {
        buffer.push_back(c);
        ASSERT_TRUE(SwayIpcBackend::consume(buffer, seen.report(), why)) << why;
    }
    EXPECT_EQ(seen.windows.size(), 1u);
    EXPECT_TRUE(buffer.empty());

    struct Case {
        std::string bytes;
        const char* reason;
    };
    std::string tooLong = SwayIpcBackend::frame(SwayIpcBackend::kWindowEvent, "");
    const uint32_t length = SwayIpcBackend::kMaxPayload + 1;
    // Overwrites just the length field, in host byte order, so the frame claims 8388609 bytes
    // while holding no payload.
    tooLong.replace(SwayIpcBackend::kLengthOffset, 4, reinterpret_cast<const char*>(&length), 4);
    // The first case differs from a good frame just in the letter case of its header. The last is
    // a tree reply with broken JSON, which is an error, whereas a broken event is skipped.
    const Case cases[] = {
        {"i3-IPC" + whole.substr(6), "without the i3-ipc header"},
        {tooLong, "a message of 8388609 bytes"},
        {SwayIpcBackend::frame(SwayIpcBackend::kGetTree, "[1"), "not a JSON object"},
    };
    for (const Case& c : cases) {
        // consume changes the buffer it is given, so it gets a copy of the const case.
        std::string bytes = c.bytes;
        EXPECT_FALSE(SwayIpcBackend::consume(bytes, seen.report(), why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

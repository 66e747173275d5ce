/*
 * Checks how HyprlandBackend builds its directory from environment variables and how it reads
 * focus changes from event lines.
 */
#include "focus/HyprlandBackend.h"

#include <gtest/gtest.h>

#include <string>

TEST(HyprlandBackendTest, TheSignatureNamesADirectoryAndNeverAPath) {
    for (const char* signature : {"../../etc", "a/b", "..", "/abs"}) {
        FocusEnvironment environment;
        environment.set("HYPRLAND_INSTANCE_SIGNATURE", signature);
        // A valid runtime directory is set so that only the signature can be the cause of the
        // refusal.
        environment.set("XDG_RUNTIME_DIR", "/run/user/1000");
        std::string why;
        EXPECT_EQ(HyprlandBackend::instanceDirectory(environment, why), "") << signature;
        EXPECT_EQ(why, "HYPRLAND_INSTANCE_SIGNATURE is not a plain name") << signature;
    }
}

TEST(HyprlandBackendTest, ReadsFocusChangesFromEventLines) {
    struct Case {
        const char* line;
        bool focus;
        const char* appId;
        const char* title;
    };
    // Only the first comma separates, so a title such as "vim: a, b" stays whole. Without a comma
    // the entire text is the app id.
    const Case cases[] = {
        {"activewindow>>kitty,vim: a, b", true, "kitty", "vim: a, b"},
        {"activewindow>>,", true, "", ""},
        {"activewindow>>noTitle", true, "noTitle", ""},
        {"activewindowv2>>5555", false, "", ""},
        {"workspace>>2", false, "", ""},
    };
    for (const Case& c : cases) {
        FocusWindow window;
        ASSERT_EQ(HyprlandBackend::parseEvent(c.line, window), c.focus) << c.line;
        if (c.focus) {
            EXPECT_EQ(window.appId, c.appId);
            EXPECT_EQ(window.title, c.title);
        }
    }
}

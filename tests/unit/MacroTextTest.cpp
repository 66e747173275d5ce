/*
 * Exercises the text form of key macros: parsing, printing, error messages, size limits and
 * conversion to and from the mouse's own macro record. Parse and the two converters return a bool
 * and fill outputs owned by the caller, with a text that explains a refusal. Accepted texts go
 * through parse, print and parse again, which ties the printer to what the parser takes.
 */
#include "devices/MacroText.h"

#include <gtest/gtest.h>

#include <string>

using MacroText::Event;
using MacroText::Macro;

TEST(MacroText, ReadsItsItemsInEveryLayout) {
    // An event is down or up, the key name and the wait in milliseconds after it. The fast flag
    // and the repeat count follow, and {} stands for a text without a repeat item.
    const Macro ab{
        {{true, "KeyA", 30}, {false, "KeyA", 120}, {true, "KeyB", 0}, {false, "KeyB", 0}}, false, {}};
    struct Case {
        const char* text;
        Macro expected;
    } cases[] = {
        {"down KeyA, 30 ms, up KeyA, 120 ms, down KeyB, up KeyB", ab},
        {"down KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyB\nup KeyB\n", ab},
        {"# two letters\r\n  down KeyA ,30 ms,\r\nup   KeyA, 120 ms # then B\n\ndown KeyB,,up KeyB,", ab},
        {"fast\nrepeat 3\ndown Space, up Space, 0 ms", {{{true, "Space", 0}, {false, "Space", 0}}, true, 3}},
        {"down Help, up Help", {{{true, "Help", 0}, {false, "Help", 0}}, false, {}}},
        {"repeat 0, down F24, 655340 ms", {{{true, "F24", 655340}}, false, 0}},
    };
    for (const Case& c : cases) {
        Macro macro;
        MacroText::Error error;
        ASSERT_TRUE(MacroText::parse(c.text, macro, error)) << c.text << ": " << error.text();
        EXPECT_EQ(macro, c.expected) << c.text;
        // The printed form reads back as the same macro, and prints the same again.
        Macro again;
        ASSERT_TRUE(MacroText::parse(MacroText::print(macro), again, error)) << error.text();
        EXPECT_EQ(again, macro);
    }
    EXPECT_EQ(MacroText::print(ab), "down KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyB\nup KeyB\n");
}

TEST(MacroText, SaysWhatItCannotReadAndWhere) {
    // Pairs with the accepted texts above: 655340 ms passes there and 655341 fails here. A text
    // without events has no line to blame, so its message carries no line number.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the macro has no events"},
        {"# nothing\nfast\n", "the macro has no events"},
        {"30 ms, down KeyA", "line 1: a delay must follow an event"},
        {"down KeyA, 30 ms, 40 ms", "line 1: a delay must follow an event"},
        {"down KeyA\nup KeyQQ", "line 2: unknown key \"KeyQQ\""},
        {"down MediaPlayPause", "line 1: unknown key \"MediaPlayPause\""},
        {"down", "line 1: \"down\" needs a key name"},
        {"down KeyA, 655341 ms", "line 1: delay 655341 is above 655340"},
        {"down KeyA, -5 ms", "line 1: delay \"-5\" is not a whole number"},
        {"down KeyA, 2.5 ms", "line 1: delay \"2.5\" is not a whole number"},
        {"down KeyA, 030 ms", "line 1: delay \"030\" has a leading zero"},
        {"down KeyA, 99999999999999999999999 ms", "line 1: delay 99999999999999999999999 is above 655340"},
        {"down KeyA, 30ms", "line 1: cannot read \"30ms\""},
        {"press KeyA", "line 1: cannot read \"press KeyA\""},
        {"down KeyA\nfast", "line 2: \"fast\" belongs before the first event"},
        {"fast, fast, down KeyA", "line 1: \"fast\" is given twice"},
        {"repeat 65536\ndown KeyA", "line 1: repeat 65536 is above 65535"},
        {"repeat\ndown KeyA", "line 1: repeat \"\" is not a whole number"},
        {"repeat 2, repeat 2, down KeyA", "line 1: \"repeat\" is given twice"},
        {"down KeyA, repeat 2", "line 1: \"repeat\" belongs before the first event"},
    };
    for (const Case& c : cases) {
        Macro macro;
        MacroText::Error error;
        EXPECT_FALSE(MacroText::parse(c.text, macro, error)) << c.text;
        EXPECT_EQ(error.text(), c.error) << c.text;
        // Events read before the bad item must not be handed out, as in "down KeyA, 30 ms, 40 ms".
        EXPECT_TRUE(macro.events.empty()) << c.text;
    }
}

TEST(MacroText, BoundsWhatAFileMakesItHold) {
    std::string many;
    // The <= adds one event more than the limit.
    for (std::size_t i = 0; i <= MacroText::kMaxEvents; ++i)
        many += "down KeyA,";
    Macro macro;
    MacroText::Error error;
    EXPECT_FALSE(MacroText::parse(many, macro, error));
    EXPECT_EQ(error.message, "more than 1000 events");
    EXPECT_FALSE(MacroText::parse(std::string(MacroText::kMaxTextSize + 1, ' '), macro, error));
}

TEST(MacroText, MouseMacrosBothWays) {
    MouseDeviceProfile::Macro mouse;
    mouse.fast = 1;
    // Code 0x04 is the letter A in the USB HID keyboard table, hence KeyA in the text.
    mouse.events = {{ZvMacroEvent::Type_KeyDown, 0x04, 30}, {ZvMacroEvent::Type_KeyUp, 0x04, 0}};
    Macro macro;
    std::string problem;
    ASSERT_TRUE(MacroText::fromMouse(mouse, macro, problem));
    EXPECT_EQ(MacroText::print(macro), "fast\ndown KeyA, 30 ms\nup KeyA\n");
    MouseDeviceProfile::Macro back;
    ASSERT_TRUE(MacroText::toMouse(macro, back, problem));
    EXPECT_EQ(back.fast, 1);
    EXPECT_EQ(back.events, mouse.events);

    // Problems count events from 1, so index 1 is reported as event 2.
    mouse.events[1].type = 7;
    EXPECT_FALSE(MacroText::fromMouse(mouse, macro, problem));
    EXPECT_EQ(problem, "event 2 has the unknown type 7");
    // The type is valid again here, which leaves the key code as the reason to refuse. The message
    // prints 0xD7 in decimal, as 215.
    mouse.events[1] = {ZvMacroEvent::Type_KeyUp, 0xD7, 0};
    EXPECT_FALSE(MacroText::fromMouse(mouse, macro, problem));
    EXPECT_EQ(problem, "event 2 holds key code 215, which has no name");

    // This limit is lower than the parser's 655340, so a macro that parses may not fit the mouse.
    EXPECT_FALSE(
        MacroText::toMouse(Macro{{{true, "KeyA", 65536}, {false, "KeyA", 0}}, false, {}}, back, problem));
    EXPECT_EQ(problem, "event 1: the mouse waits at most 65535 ms");
    // The sole event is also the last one, so its wait of 5 ms breaks the rule.
    EXPECT_FALSE(MacroText::toMouse(Macro{{{true, "KeyA", 5}}, false, {}}, back, problem));
    EXPECT_EQ(problem, "the mouse keeps no wait after the last event");
    // With a zero wait the previous rule is met, and the repeat count is what fails.
    EXPECT_FALSE(MacroText::toMouse(Macro{{{true, "KeyA", 0}}, false, 2}, back, problem));
    EXPECT_EQ(problem, "a mouse macro has no repeat count");
}

/*
 * Drives the command dispatcher, the profile sub-commands and the console output helpers, with
 * recording commands in place of real ones. A command takes part in dispatch once it is
 * constructed, so the local objects of a test are the commands that execute() can find, and the
 * earlier one wins a tie. The dispatcher and the profile layer strip the words they understand,
 * and the recorders keep what is left for comparison. Output is captured from stdout and compared
 * byte for byte.
 */
#include "console/ZelvarCommand.h"
#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Flushes while the capture still runs, so that text left in the stdio buffer belongs to the
// captured string.
std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Records what the dispatcher hands to it.
class RecordingCommand : public ZelvarCommand {
public:
    explicit RecordingCommand(const wchar_t* name) : ZelvarCommand(name) {}
    // Prints one line such as "zvr foo", by which a test sees the command listed in the help.
    void printUsage(bool) override { printMessage(L"%ls %ls", prefix(), m_name); }
    // Copies the arguments into strings, so the record does not depend on the caller's array. They
    // are appended: a second run on the same object would add to the first.
    void run(int argumentCount, const wchar_t** arguments) override {
        ran = true;
        device = m_environmentDevice;
        for (int i = 0; i < argumentCount; ++i)
            args.emplace_back(arguments[i]);
    }
    bool ran = false;
    DeviceBase* device = nullptr;
    std::vector<std::wstring> args;
};

class RecordingProfileCommand : public ZelvarProfileCommand {
public:
    explicit RecordingProfileCommand(const wchar_t* word) : ZelvarProfileCommand(word) {}
    void printUsage(bool) override {}
    void run(MouseDevice* mouse, uint8_t index, int argumentCount, const wchar_t** arguments) override {
        ran = true;
        gotMouse = mouse != nullptr;
        profileIndex = index;
        for (int i = 0; i < argumentCount; ++i)
            args.emplace_back(arguments[i]);
    }
    bool ran = false;
    bool gotMouse = false;
    // Wider than the uint8_t that run() receives, so -1 can mean "not run" and is never mistaken
    // for an index.
    int profileIndex = -1;
    std::vector<std::wstring> args;
};

// Exposes the protected profile-index parsing without a real device connection.
class ProfileProbe : public RecordingProfileCommand {
public:
    using RecordingProfileCommand::RecordingProfileCommand;
    using ZelvarProfileCommand::run;
};

} // namespace

TEST(Dispatch, DeviceWordThenCommandWordThenArguments) {
    RecordingCommand foo(L"foo");
    // The program name is skipped, "tarvik" selects the device and "foo" the command, which leaves
    // a and b as arguments.
    const wchar_t* argv[] = {L"zvr", L"tarvik", L"foo", L"a", L"b"};
    ZelvarCommand::execute(5, argv);
    ASSERT_TRUE(foo.ran);
    EXPECT_EQ(foo.device, DeviceList::findByNameEx("tarvik"));
    EXPECT_EQ(foo.args, (std::vector<std::wstring>{L"a", L"b"}));
}

TEST(Dispatch, DeviceWordsAreCaseSensitiveAndUnknownWordsPrintHelp) {
    RecordingCommand foo(L"foo");
    const wchar_t* argv[] = {L"zvr", L"Tarvik", L"foo"};
    std::string out = captured([&] { ZelvarCommand::execute(3, argv); });
    EXPECT_FALSE(foo.ran);
    // The lookup minds the case but the suggestion does not. The last line is the usage of foo,
    // the one command constructed here.
    EXPECT_EQ(out, "Unknown command: 'Tarvik'.\nDid you mean 'tarvik'?\nzvr foo\n");
    EXPECT_EQ(ZelvarCommand::exitStatus(), ZelvarCommand::ExitStatus_Failure);
}

TEST(Dispatch, FirstMatchingCommandWinsAndHelpForUnknownNamePrintsOnlyTheMessage) {
    RecordingCommand first(L"foo");
    RecordingCommand second(L"foo");
    const wchar_t* argv[] = {L"zvr", L"foo"};
    ZelvarCommand::execute(2, argv);
    EXPECT_TRUE(first.ran);
    EXPECT_FALSE(second.ran);
    EXPECT_EQ(captured([] { ZelvarCommand::printHelp(L"bar", nullptr, 0); }), "Unknown command: 'bar'.\n");
    // Without a name nothing is printed, not even the usage of the two commands that exist at this
    // point.
    EXPECT_EQ(captured([] { ZelvarCommand::printHelp(nullptr, nullptr, 0); }), "");
}

TEST(ProfileCommands, SubCommandWordFollowsAnOptionalIndex) {
    RecordingProfileCommand bare(L"");
    RecordingProfileCommand dpi(L"dpi");
    const wchar_t* one[] = {L"2"};
    const wchar_t* indexed[] = {L"0", L"dpi", L"800"};
    const wchar_t* plain[] = {L"dpi", L"800"};
    EXPECT_TRUE(bare.matches(L"profile", nullptr, 0));
    EXPECT_TRUE(bare.matches(L"profile", one, 1));
    // The only word is taken as the index, which leaves no sub-command word; just the command with
    // the empty word matches.
    EXPECT_FALSE(dpi.matches(L"profile", one, 1));
    EXPECT_TRUE(dpi.matches(L"profile", indexed, 3));
    EXPECT_TRUE(dpi.matches(L"profile", plain, 2));
    EXPECT_FALSE(dpi.matches(L"dpi", plain, 2));
}

TEST(ProfileCommands, IndexIsParsedAndRangeChecked) {
    ProfileProbe dpi(L"dpi");
    DeviceBase* tarvik = DeviceList::findByNameEx("tarvik");

    const wchar_t* indexed[] = {L"0", L"dpi", L"800"};
    // "0" becomes the index and "dpi" is consumed as the sub-command word, so only "800" reaches
    // the recorder.
    dpi.run(tarvik, 3, indexed);
    EXPECT_TRUE(dpi.gotMouse);
    EXPECT_EQ(dpi.profileIndex, 0);
    EXPECT_EQ(dpi.args, std::vector<std::wstring>{L"800"});

    ProfileProbe plain(L"dpi");
    const wchar_t* noIndex[] = {L"dpi", L"800"};
    plain.run(tarvik, 2, noIndex);
    // 255 tells the command that no index was given.
    EXPECT_EQ(plain.profileIndex, 255);
    EXPECT_EQ(plain.args, std::vector<std::wstring>{L"800"});

    // 255 is refused as input because it already means "no index", and -1 would turn into the same
    // 255 in a uint8_t.
    for (const wchar_t* bad : {L"255", L"-1"}) {
        ProfileProbe print(L"print");
        const wchar_t* args[] = {bad, L"print"};
        std::string out = captured([&] { print.run(tarvik, 2, args); });
        EXPECT_FALSE(print.ran);
        EXPECT_EQ(out, "Invalid profile index " + std::string(bad[0] == L'-' ? "-1" : "255") +
                           ". It must be in range 0-254.\n");
    }

    ProfileProbe keyboard(L"print");
    const wchar_t* none[] = {L"print"};
    // The command still runs for a device that is no mouse, with a null pointer, so a profile
    // command must check mouse before using it.
    keyboard.run(DeviceList::findByNameEx("lumo"), 1, none);
    EXPECT_TRUE(keyboard.ran);
    EXPECT_FALSE(keyboard.gotMouse);
}

TEST(Output, WideAndByteOutputKeepTheirOrder) {
    std::string out = captured([] {
        ZelvarCommand::print(L"a%ls", L"\u00e9");
        ZelvarCommand::printBytes("-%d-", 1);
        ZelvarCommand::printMessage(L"%hs", "b");
        ZelvarCommand::printBytes("c\n");
    });
    // The character U+00E9 becomes the two bytes C3 A9. printMessage ends its line by itself,
    // hence the newline after b; print and printBytes add none.
    EXPECT_EQ(out, "a\xc3\xa9-1-b\nc\n");
}

TEST(Output, WhatUtf8CannotCarryIsShownAsTheReplacementCharacter) {
    // 0xD800 is a lone surrogate and 0x110000 lies just past the last code point, so each becomes
    // U+FFFD, the bytes EF BF BD. The last character is valid and takes four bytes. The values
    // need a wchar_t of 32 bits.
    const wchar_t text[] = {L'x', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'\U0001F600',
                            0};
    EXPECT_EQ(captured([&] { ZelvarCommand::print(L"%ls", text); }),
              "x\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Output, ProgressBar) {
    // The bar has 20 cells: 50 of 200 is 25%, which fills 5. Past the total the percentage goes on
    // to 150% while the bar stays full, and the newline comes once the total is reached.
    struct Case {
        int current, total;
        const char* text;
    } cases[] = {
        {50, 200, " 25% [=====               ]"},
        {0, 200, "  0% [                    ]"},
        {200, 200, "100% [====================]\n"},
        {300, 200, "150% [====================]\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captured([&] { ZelvarCommand::printProgress(c.current, c.total); }), c.text);
}

namespace {
// The time in milliseconds that the timer sees; it stands still until the test moves it.
uint64_t g_now = 0;
uint64_t fakeNow() {
    return g_now;
}
} // namespace

TEST(Output, TimerTexts) {
    Platform::setTestClock(fakeNow, nullptr);
    RecordingCommand command(L"timer");
    // Whole seconds are cut off, not rounded: 1999 ms still reads 1s. Below 1000 the text stays in
    // milliseconds, and zero reads as <1ms.
    struct Case {
        uint64_t elapsed;
        const char* text;
    } cases[] = {
        {0, "Done in <1ms.\n"}, {999, "Done in 999ms.\n"}, {1999, "Done in 1s.\n"}, {1000, "Done in 1s.\n"}};
    for (const Case& c : cases) {
        // Starts away from zero, so the text can only be right if it comes from the difference of
        // the two readings.
        g_now = 5000;
        command.startTimer();
        g_now = 5000 + c.elapsed;
        command.stopTimer();
        EXPECT_EQ(captured([&] { command.printTimer(L"Done"); }), c.text);
    }
    // The clock is shared by the whole process, so it is put back for the tests that follow.
    Platform::setTestClock(nullptr, nullptr);
}

TEST(TextMaps, CodesToTexts) {
    EXPECT_STREQ(ZelvarCommand::errorCodeToText(0), L"System hard fault dectected");
    // Code 5 is known but has an empty text, unlike 21 and -1, which lie outside the table on
    // either side.
    EXPECT_STREQ(ZelvarCommand::errorCodeToText(5), L"");
    EXPECT_STREQ(ZelvarCommand::errorCodeToText(20), L"Flash locked unexpectedly");
    EXPECT_STREQ(ZelvarCommand::errorCodeToText(21), L"Unknown error");
    EXPECT_STREQ(ZelvarCommand::errorCodeToText(-1), L"Unknown error");
    EXPECT_STREQ(ZelvarCommand::flashStateToText(4), L"Failed to flash device");
    EXPECT_STREQ(ZelvarCommand::flashStateToText(5), L"Unknown flash state");
    EXPECT_STREQ(ZelvarCommand::flashResultToText(2), L"Failed to flash device: Already flashing");
    EXPECT_STREQ(ZelvarCommand::flashResultToText(5), L"Unknown flash result");
    EXPECT_STREQ(ZelvarCommand::heartRateSensorModeToText(3), L"on");
    EXPECT_STREQ(ZelvarCommand::heartRateSensorModeToText(-2), L"error");
    EXPECT_STREQ(ZelvarProfileCommand::actionTypeToText(9), L"wheelup");
    EXPECT_STREQ(ZelvarProfileCommand::actionTypeToText(10), L"unknown");
    EXPECT_STREQ(ZelvarProfileCommand::actionValueToText(14), L"keyboard");
    EXPECT_STREQ(ZelvarProfileCommand::actionValueToText(15), L"unknown");
    EXPECT_EQ(ZelvarProfileCommand::actionTypeFromText(L"buttonsix"), 5);
    EXPECT_EQ(ZelvarProfileCommand::actionValueFromText(L"dpiroll"), 13);
    // Words are matched with their case, and 255 is the answer for one that is not found.
    EXPECT_EQ(ZelvarProfileCommand::actionValueFromText(L"DpiRoll"), 255);
    EXPECT_STREQ(ZelvarProfileCommand::ledTypeToText(2), L"Wheel");
    EXPECT_STREQ(ZelvarProfileCommand::ledTypeToText(0), L"Unknown");
    EXPECT_STREQ(ZelvarProfileCommand::ledEffectToText(3), L"Rainbow");
    EXPECT_STREQ(ZelvarProfileCommand::ledEffectToText(4), L"DPI");
    EXPECT_STREQ(ZelvarProfileCommand::ledEffectToText(5), L"Unknown");
    EXPECT_STREQ(ZelvarProfileCommand::defaultText(false), L"*");
}

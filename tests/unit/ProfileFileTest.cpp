/*
 * Checks which profile texts and profile names are accepted and with what words the others are
 * refused. A text goes through ProfileFile::read against the model it is meant for, and a
 * keyboard's profile then through checkKeyboard; the refusal helper turns both steps into one
 * string that the tables compare. Stored names are checked apart from that, through
 * ProfileLibrary::nameProblem.
 */
#include "json/ProfileFile.h"
#include "library/ProfileLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    const char* reason; // nullptr: accepted
};

// Gives the first refusal, or an empty string when the text is accepted. The keyboard check comes
// second because it works on the profile object of a document that read has already parsed and
// accepted.
std::string refusal(const char* text, const char* model, bool keyboard = false) {
    rapidjson::Document document;
    std::string error;
    if (!ProfileFile::read(text, model, document, error))
        return error;
    if (keyboard && !ProfileFile::checkKeyboard(ProfileFile::profileOf(document), error))
        return error;
    return "";
}

} // namespace

TEST(ProfileFile, EnvelopeIsCheckedBeforeItsProfile) {
    const Case cases[] = {
        {R"({"format":"zvr-profile","version":1,"device":"Tarvik","name":"a","profile":{}})", nullptr},
        {R"({"format":"zvr-profile","version":1,"device":"Pelago","name":"a","profile":{}})",
         "the profile is for Pelago, not Tarvik"},
        {R"({"format":"zvr-profile","version":7,"device":"Tarvik","name":"a","profile":{}})",
         "the profile file has version 7, newer than this zvr reads (1)"},
        {R"({"format":"zvr-profile","version":0,"device":"Tarvik","name":"a","profile":{}})",
         "the profile file has no valid version"},
        {R"({"format":"zvr-profile","version":"1","device":"Tarvik","name":"a","profile":{}})",
         "the profile file has no valid version"},
        {R"({"format":"other","version":1,"device":"Tarvik","name":"a","profile":{}})",
         "not a zvr profile file"},
        {R"([1,2])", "not a zvr profile file"},
        {R"({"format":"zvr-profile","version":1,"device":"Tarvik","name":"a","profile":[]})",
         "the profile file needs \"device\", \"name\" and a \"profile\" object"},
        {R"({"format":"zvr-profile","version":1,"device":"Tarvik","profile":{}})",
         "the profile file needs \"device\", \"name\" and a \"profile\" object"},
        {R"({"format":"zvr-profile",)", "the profile file is not JSON: "},
    };
    for (const Case& c : cases) {
        const std::string error = refusal(c.text, "Tarvik");
        // An accepted text must give no error at all. A refusal has to start with the reason:
        // rfind from position 0 can match at index 0 and nowhere else, which leaves room for the
        // parser's detail after "the profile file is not JSON: ".
        if (c.reason == nullptr)
            EXPECT_EQ(error, "") << c.text;
        else
            EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.text << " -> " << error;
    }
    // One byte over the limit. Blanks alone are not JSON either, so getting the size message shows
    // that the size is checked before the text is parsed.
    const std::string large(ProfileFile::kMaxFileSize + 1, ' ');
    EXPECT_EQ(refusal(large.c_str(), "Tarvik"), "the profile file is larger than 1024 KB");
}

TEST(ProfileFile, KeyboardProfilesStayWithinWhatTheKeyboardOffers) {
    // The envelope stays open after "profile":, so that a case supplies the profile object and the
    // loop adds the last brace.
    const std::string head = R"({"format":"zvr-profile","version":1,"device":"Lumo","name":"k","profile":)";
    const Case cases[] = {
        {R"({"ledEffect":4,"ledIntensity":3,"remapped":{"KeyA":{"action":"KeyB"}},"ledColors":{"KeyQ":"#00ff00"}})",
         nullptr},
        // The keyboard holds 0-7 (the host names 0-4): what it holds goes through a file.
        {R"({"ledEffect":7})", nullptr},
        {R"({"ledEffect":8})", "\"ledEffect\" must be a number from 0 to 7"},
        {R"({"ledIntensity":-1})", "\"ledIntensity\" must be a number from 0 to 3"},
        {R"({"effectColor":"red"})", "\"effectColor\" must be a colour \"#RRGGBB\""},
        {R"({"customEffectData":{"gradientAngle":91}})", "\"gradientAngle\" must be a number from -90 to 90"},
        {R"({"remapped":{"NoSuchKey":{"action":"KeyB"}}})", "the keyboard has no key \"NoSuchKey\""},
        {R"({"remapped":{"KeyA":{"action":"NotAnAction"}}})",
         "\"KeyA\" is remapped to no action the keyboard knows"},
        // The keyboard's longest wait is 655340 ms: what it exports reads back in.
        {R"({"remapped":{"KeyA":{"action":"Macro","macroData":{"actions":[{"action":"down","delay":655340,"key":"KeyB"}]}}}})",
         nullptr},
        {R"({"remapped":{"KeyA":{"action":"Macro","macroData":{"actions":[{"action":"down","delay":655341,"key":"KeyB"}]}}}})",
         "the macro of \"KeyA\" has an action that is not {action, delay, key}"},
        {R"({"ledColors":{"ZelvarData0":"#000000"}})", "the keyboard has no LED \"ZelvarData0\""},
        {R"({"ledColors":{"KeyQ":"#00ff0"}})", "the colour of \"KeyQ\" must be \"#RRGGBB\""},
    };
    for (const Case& c : cases) {
        const std::string text = head + c.text + "}";
        // The whole message has to match here, unlike the prefix match for the envelope.
        EXPECT_EQ(refusal(text.c_str(), "Lumo", true), c.reason == nullptr ? "" : c.reason) << c.text;
    }
    std::string macro = R"({"remapped":{"KeyA":{"action":"Macro","macroData":{"actions":[)";
    // 81 actions are one more than the 80 a macro may have; every action is valid by itself, so
    // the count is the sole reason to refuse.
    for (int i = 0; i < 81; ++i)
        macro += std::string(i == 0 ? "" : ",") + R"({"action":"down","delay":0,"key":"KeyB"})";
    // Closes the action list, then macroData, KeyA, remapped, the profile and the envelope: five
    // braces, the last one for head.
    macro += "]}}}}}";
    EXPECT_EQ(refusal((head + macro).c_str(), "Lumo", true),
              "the macro of \"KeyA\" has more than 80 actions");
}

TEST(ProfileLibrary, NamesArePlainFileNames) {
    // The names are std::string, not const char*, so that the one with a NUL inside keeps its five
    // bytes instead of ending at "nul".
    const std::pair<std::string, bool> cases[] = {
        {"desk", true},
        {"Desk profile 2", true},
        {"d\xC3\xA9sk", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {"a/b", false},
        {"..", false},
        {"a..b", false},
        {".hidden", false},
        {"tab\there", false},
        {"del\x7F", false},
        {std::string("nul\0x", 5), false},
        {"\xC3", false},         // cut short
        {"\xC0\xAF", false},     // an overlong "/"
        {"\xED\xA0\x80", false}, // a surrogate
    };
    // nameProblem returns nullptr for a good name, so the comparison yields true exactly when the
    // name was accepted.
    for (const auto& [name, good] : cases)
        EXPECT_EQ(ProfileLibrary::nameProblem(name) == nullptr, good) << name;
}

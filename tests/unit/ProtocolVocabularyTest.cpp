// The word lists of docs/protocol-vocabulary.md come from the tables the
// server speaks with. This test renders them again and fails when the
// document differs; run with ZVR_UPDATE_VOCABULARY=1 (scripts/protocol-vocabulary)
// to write them into the document instead.

#include "KeyboardLayoutManager.h"
#include "devices/KeyboardTables.h"
#include "devices/MouseProfileFields.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Built from the source directory set at compile time, so the test finds the document from
// whatever directory it is started in.
const std::string kDocument = std::string(ZVR_SOURCE_DIR) + "/docs/protocol-vocabulary.md";

// Pads with zeros to at least the given digits: hex(4, 2) gives 0x04, while a larger value keeps
// all its digits.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Names in order of first appearance, each once.
std::vector<std::string> unique(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    // Empty names are dropped before they reach the set. insert reports true for the first
    // appearance alone, so the table's order is kept although the set itself is sorted.
    for (const std::string& name : names)
        if (!name.empty() && seen.insert(name).second)
            kept.push_back(name);
    return kept;
}

// Backticked names, several to a line.
std::string nameList(const std::vector<std::string>& names) {
    constexpr std::size_t kLineWidth = 76;
    std::string text;
    std::string line;
    for (const std::string& name : names) {
        const std::string word = "`" + name + "`";
        // The 1 is the blank between two names. A line of 70 characters still takes a word of 5
        // (76 in all), but a word of 6 starts a new line. A word wider than the limit gets a line
        // to itself and is not split.
        if (!line.empty() && line.size() + 1 + word.size() > kLineWidth) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line out when the next word does not fit, so the last one is still pending
    // here. An empty list has none.
    if (!line.empty())
        text += line + "\n";
    return text + "\n(" + std::to_string(names.size()) + " names)\n";
}

// Covers the rows from begin up to but not including end. Rows with a null name are passed over
// here, and empty or repeated names by unique.
std::vector<std::string> keyboardPageNames(std::size_t begin, std::size_t end) {
    std::vector<std::string> names;
    for (std::size_t row = begin; row < end; ++row)
        if (const char* name = KeyboardLayoutManager::keyCodeMap[row].name)
            names.emplace_back(name);
    return unique(names);
}

// The name selects the markers in the document. The text has to end with a newline, because the
// end marker follows it directly and is searched for again on the next run.
struct Block {
    const char* name;
    std::string text;
};

std::vector<Block> renderBlocks() {
    std::vector<Block> blocks;

    std::ostringstream buttons;
    buttons << "| index | `\"buttons\".\"ids\"` name |\n|---|---|\n";
    for (std::size_t id = 0; id < std::size(MouseProfileFields::kButtonWords); ++id)
        buttons << "| " << id << " | `" << MouseProfileFields::kButtonWords[id].json << "` |\n";
    blocks.push_back({"mouse-buttons", buttons.str()});

    std::ostringstream options;
    options << "| option number | name | offered |\n|---|---|---|\n";
    // One counter runs through all three loops, so the order of the loops is part of the
    // numbering. With 10 action words the first media key would be option 10, and the shortcuts
    // would go on after the last media key.
    std::size_t number = 0;
    for (const auto& word : MouseProfileFields::kActionWords)
        options << "| " << number++ << " | `" << word.json << "` | always |\n";
    for (const char* media : MouseHelper::mediaOptions)
        options << "| " << number++ << " | `" << media << "` | with `\"mediakeys\"` |\n";
    for (const auto& shortcut : MouseHelper::keyboardOptions)
        options << "| " << number++ << " | `" << shortcut.name
                << "` | with `\"keyboardshortcuts\"` (after the media keys when both) |\n";
    blocks.push_back({"mouse-options", options.str()});

    std::ostringstream effects;
    effects << "| `\"effectOptions\"` position | name | uses the colour |\n|---|---|---|\n";
    std::size_t position = 0;
    for (const auto& effect : MouseProfileFields::kLedEffects)
        effects << "| " << position++ << " | `" << effect.json << "` | " << (effect.usesColor ? "yes" : "no")
                << " |\n";
    std::ostringstream leds;
    // The stream's write position is still 0 before the first name, which therefore gets no comma.
    for (const auto& led : MouseProfileFields::kLeds)
        leds << (leds.tellp() > 0 ? ", " : "") << "`" << led.json << "`";
    effects << "\nLED names: " << leds.str() << ".\n";
    blocks.push_back({"mouse-leds", effects.str()});

    std::ostringstream keyboardEffects;
    keyboardEffects << "| `\"ledEffect\"` | name |\n|---|---|\n";
    for (std::size_t i = 0; i < KeyboardHelper::effectOptions.size(); ++i)
        keyboardEffects << "| " << i << " | `" << KeyboardHelper::effectOptions[i] << "` |\n";
    keyboardEffects << "\n`\"customEffectData\".\"subMode\"`: ";
    for (std::size_t i = 0; i < KeyboardHelper::m_customEffectOptions.size(); ++i)
        keyboardEffects << (i > 0 ? ", " : "") << "`" << KeyboardHelper::m_customEffectOptions[i] << "`";
    keyboardEffects << ".\n";
    blocks.push_back({"keyboard-effects", keyboardEffects.str()});

    std::vector<std::string> keys(KeyboardTables::keyMatrixNames.begin(),
                                  KeyboardTables::keyMatrixNames.end());
    blocks.push_back({"keyboard-keys", nameList(unique(keys))});

    std::vector<std::string> ledNames;
    // Entries starting with ZelvarData are left out of the list; the keyboard profile check
    // likewise refuses ZelvarData0 as an LED name.
    for (const char* name : KeyboardTables::ledMatrixNames)
        if (std::string_view(name).rfind("ZelvarData", 0) != 0)
            ledNames.emplace_back(name);
    blocks.push_back({"keyboard-leds", nameList(unique(ledNames))});

    std::ostringstream actions;
    actions << "| action | code |\n|---|---|\n";
    // Rows with an empty action word have nothing a client could send, so they get no line.
    for (const auto& row : KeyboardTables::QuimbyScancodes)
        if (row.action[0] != '\0')
            actions << "| `" << row.action << "` | " << hex(row.code, 2) << " |\n";
    blocks.push_back({"keyboard-actions", actions.str()});

    // The two lists share kConsumerRowsBegin as end and start, so no row is lost or listed twice
    // between them. Repeats are removed within a list, not across both.
    blocks.push_back({"key-names", nameList(keyboardPageNames(KeyboardLayoutManager::kKeyboardRowsBegin,
                                                              KeyboardLayoutManager::kConsumerRowsBegin))});
    blocks.push_back({"consumer-names", nameList(keyboardPageNames(KeyboardLayoutManager::kConsumerRowsBegin,
                                                                   KeyboardLayoutManager::kRowCount))});
    return blocks;
}

// The newline belongs to the marker, so the generated text starts on the line below it. A marker
// line with anything after the arrow does not match.
std::string beginMarker(const char* name) {
    return std::string("<!-- generated: ") + name + " -->\n";
}
// The same end marker closes every list. The search takes the first one after the begin marker, so
// each list in the document needs its own.
const std::string kEndMarker = "<!-- end of generated list -->\n";

// The document with each block's text put between its markers; `missing`
// names the blocks it has no markers for.
std::string withBlocks(std::string document, const std::vector<Block>& blocks,
                       std::vector<std::string>& missing) {
    for (const Block& block : blocks) {
        const std::string begin = beginMarker(block.name);
        const std::size_t at = document.find(begin);
        const std::size_t end = at == std::string::npos ? at : document.find(kEndMarker, at);
        if (end == std::string::npos) {
            missing.emplace_back(block.name);
            continue;
        }
        // Replaces what lies between the markers and keeps both, so the lists can be rendered
        // again later. With the begin marker at 100, 30 characters long, and the end marker at
        // 200, the 70 characters from 130 on are replaced.
        document.replace(at + begin.size(), end - at - begin.size(), block.text);
    }
    return document;
}

TEST(ProtocolVocabulary, TheDocumentHoldsTheListsTheServerSpeaks) {
    // Binary mode keeps the line ends as they are, so the comparison and a rewrite work on the
    // document's exact bytes.
    std::ifstream in(kDocument, std::ios::binary);
    ASSERT_TRUE(in) << kDocument;
    std::ostringstream read;
    read << in.rdbuf();
    const std::string document = read.str();
    std::vector<std::string> missing;
    const std::string expected = withBlocks(document, renderBlocks(), missing);
    // These failures do not end the test: the lists that do have markers are still compared or
    // written.
    for (const std::string& name : missing)
        ADD_FAILURE() << kDocument << " has no markers for the list " << name;
    // The variable just has to be set, whatever its value. The return skips the comparison,
    // because document still holds the text from before the write.
    if (std::getenv("ZVR_UPDATE_VOCABULARY") != nullptr && expected != document) {
        std::ofstream(kDocument, std::ios::binary | std::ios::trunc) << expected;
        return;
    }
    EXPECT_EQ(document, expected) << "run scripts/protocol-vocabulary to write the lists again";
}

} // namespace

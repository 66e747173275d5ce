/*
 * Checks how a stored session's CSV becomes the "session" message and which files may be read for
 * it. A second, plain writer in the test builds the message from the same CSV, and both texts must
 * be equal on generated files; fixed rows with known results and size limits come on top. The file
 * tests work in a temporary directory, as session paths are relative to the current one.
 */
#include "json/SessionMessages.h"

#include "server/WebSocketManager.h"
#include "sessions/ZelvarSession.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The "session" message as the stream-based writer built it before, kept to
// hold the faster writer to the same text.
std::string streamSessionText(const std::string& csv, long timestamp) {
    std::istringstream file(csv);
    double seconds = 0;
    std::vector<float> speeds, clicks, heartRates;
    std::vector<std::pair<std::string, double>> applications;
    std::vector<std::pair<std::string, double>> mice;
    std::string application;
    std::string line;
    bool header = true;
    bool hasMice = false;
    while (std::getline(file, line)) {
        std::vector<std::string> row;
        std::size_t begin = 0;
        // Splits at commas. A comma at the very end adds no empty field, so "a,b," gives two
        // fields, and a row of 21 values with nothing after the last comma has 21 fields, not 22.
        while (begin < line.size()) {
            const std::size_t comma = line.find(',', begin);
            if (comma == std::string::npos) {
                row.push_back(line.substr(begin));
                break;
            }
            row.push_back(line.substr(begin, comma - begin));
            begin = comma + 1;
        }
        if (header) {
            header = false;
            // The first line, whatever it holds, is taken as the header. Its ending tells whether
            // a 23rd field lists mice or is the rest of an application name that holds a comma.
            hasMice = line.size() >= 5 && line.compare(line.size() - 5, 5, ",Mice") == 0;
            continue;
        }
        // The heart rate in field 19 is the last one read without a further check, so shorter
        // rows, blank lines among them, are dropped whole.
        if (row.size() < 20)
            continue;
        // Reads the number a field starts with: "7x" gives 7 and "abc" gives 0. Infinite results,
        // as from "1e40", and nan become 0, because JSON has no text for them.
        auto number = [](const std::string& field) {
            const float value = std::strtof(field.c_str(), nullptr);
            return std::isfinite(value) ? value : 0.0f;
        };
        // Fields 5, 10 and 19 are the average speed, the average click rate and the average heart
        // rate, counting from Time as 0.
        speeds.push_back(number(row[5]));
        clicks.push_back(number(row[10]));
        heartRates.push_back(number(row[19]));
        // The application stays the same until a row names another. Without a mice column a row of
        // 23 fields is no valid naming, so "C,D" leaves the time with the application before it.
        if ((row.size() == 22 || (hasMice && row.size() == 23)) && (!hasMice || !row[21].empty()))
            application = row[21];
        if (hasMice && row.size() == 23) {
            std::istringstream names(row[22]);
            std::string name;
            while (std::getline(names, name, ' ')) {
                auto known =
                    std::find_if(mice.begin(), mice.end(), [&](const auto& m) { return m.first == name; });
                // A mouse already in the list gains the row's seconds even when the list is full;
                // a new one needs room and a valid name. The search goes through the list in
                // order, so it also keeps the order of first appearance.
                if (known != mice.end())
                    known->second += number(row[0]);
                else if (mice.size() < ZelvarSession::kMaxMice && ZelvarSession::isMouseName(name))
                    mice.push_back({name, number(row[0])});
            }
        }
        auto entry = std::find_if(applications.begin(), applications.end(),
                                  [&](const auto& known) { return known.first == application; });
        // Rows before the first named application are counted under an empty name.
        if (entry == applications.end())
            entry = applications.insert(applications.end(), {application, 0.0});
        entry->second += number(row[0]);
        seconds += number(row[0]);
    }
    // Rounds half a second up: 20.6 gives 21. The clamp comes before the cast, because converting
    // a negative or too large double to an unsigned integer is undefined.
    const auto duration = static_cast<unsigned long>(std::clamp(std::floor(seconds + 0.5), 0.0, 1e15));
    // Longest time first. The sort is stable, so entries with equal times keep the order in which
    // they first appeared, which the other writer has to match.
    std::stable_sort(applications.begin(), applications.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::stable_sort(mice.begin(), mice.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Floats go out with the stream's default six significant digits, so 1234567 becomes
    // 1.23457e+06.
    auto list = [](std::ostringstream& text, const std::vector<float>& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            text << (i > 0 ? "," : "") << values[i];
    };
    std::ostringstream text;
    text << "{\"type\":\"session\",\"session\": {\"timestamp\":" << timestamp << ",\"duration\":" << duration
         << ",\"applications\": [";
    for (std::size_t i = 0; i < applications.size(); ++i) {
        std::string name = applications[i].first;
        for (char& c : name)
            if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20 ||
                static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        text << (i > 0 ? "," : "") << "{ \"name\": \"" << name
             << "\", \"time\":" << std::floor(applications[i].second + 0.5) << "}";
    }
    // Without any mouse the key is left out altogether, instead of an empty list.
    if (!mice.empty()) {
        text << "],\"mice\": [";
        for (std::size_t i = 0; i < mice.size(); ++i)
            text << (i > 0 ? "," : "") << "{ \"name\": \"" << mice[i].first
                 << "\", \"time\":" << std::floor(mice[i].second + 0.5) << "}";
    }
    text << "],\"speeds\": [";
    list(text, speeds);
    text << "],\"clicks\": [";
    list(text, clicks);
    text << "],\"heartrates\": [";
    list(text, heartRates);
    text << "]}}";
    return text.str();
}

// Values of every magnitude the writer can meet, several printing in
// exponent form, and the odd texts a damaged or edited file may hold.
std::string randomValue(std::mt19937& random) {
    static const char* const kOdd[] = {"",      "nan", "inf", "-inf", " 1.5", "+2", "0x1p3", "1e40",
                                       "1e-40", "-0",  ".5",  "-.25", "1e",   "7x", "abc",   "1.0000005"};
    // One case in six takes an odd text and one a whole number; the other four make a float.
    switch (random() % 6) {
    case 0:
        return kOdd[random() % std::size(kOdd)];
    case 1:
        return std::to_string(random() % 100000);
    default: {
        // The exponent runs from -7 to 8. The cast to int comes before the subtraction, since the
        // generator's numbers are unsigned and 3 - 7 would wrap.
        const float magnitude = std::pow(10.0f, static_cast<float>(static_cast<int>(random() % 16) - 7));
        const float value = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random) * magnitude;
        std::ostringstream text;
        // Rounding to three decimals turns the small magnitudes into 0 or -0. One time in three
        // the unrounded value replaces it, with six fixed decimals.
        text << std::roundf(value * 1000.0f) / 1000.0f;
        if (random() % 3 == 0)
            text.str(std::to_string(value));
        return text.str();
    }
    }
}

// The seed decides every choice, so a seed named in a failure gives the same file again.
std::string generatedCsv(unsigned seed, int rows) {
    std::mt19937 random(seed);
    static const char* const kNames[] = {"editor",    "game \"one\"", "caf\xc3\xa9",
                                         "tab\there", "back\\slash",  "a"};
    std::string csv = std::string(ZelvarSession::kCsvHeader) + "\n";
    for (int i = 0; i < rows; ++i) {
        switch (random() % 12) {
        case 0:
            csv += ZelvarSession::kResetRow;
            break;
        case 1:
            csv += "1,2,3"; // damaged
            break;
        case 2:
            csv += "";
            break;
        default: {
            // Mostly the 21 values a row should have; one row in eight gets 20 to 23, which moves
            // the name into another column.
            const int values = random() % 8 == 0 ? 20 + static_cast<int>(random() % 4) : 21;
            for (int v = 0; v < values; ++v)
                csv += randomValue(random) + ",";
            if (random() % 4 == 0)
                csv += kNames[random() % std::size(kNames)];
            // After 21 values this makes 23 fields whether or not a name was added, so it lands in
            // the mice column.
            if (random() % 10 == 0)
                csv += ",extra";
        }
        }
        // Half the files end without a newline, and their last row must count all the same.
        if (i + 1 < rows || random() % 2 == 0)
            csv += "\n";
    }
    return csv;
}

TEST(SessionMessagesTest, TextMatchesTheStreamWriterOnGeneratedFiles) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // The files have 1 to 50 rows: seed 49 gives 50, seed 50 gives 1.
        const std::string csv = generatedCsv(seed, static_cast<int>(seed % 50) + 1);
        ASSERT_EQ(SessionMessages::sessionText(csv, 1700000000123), streamSessionText(csv, 1700000000123))
            << "seed " << seed << "\n"
            << csv;
    }
}

TEST(SessionMessagesTest, TextOfKnownRows) {
    const std::string header = std::string(ZelvarSession::kCsvHeader) + "\n";
    // Field 5 is 1234567, field 10 is 0.000012 and field 19 is 72.5, the three that reach the
    // message. The text ends in a comma, ready for an application name.
    const std::string row = "1.001,4.5,0,0,0,1234567,0,0,0,0,0.000012,0,0,0,0,0,0,0,0,72.5,0,";
    struct Case {
        const char* name;
        std::string csv;
        const char* expected;
    };
    const Case cases[] = {
        {"header only", header,
         R"({"type":"session","session": {"timestamp":5000,"duration":0,"applications": [],"speeds": [],"clicks": [],"heartrates": []}})"},
        {"exponent forms", header + row + "A\n",
         R"({"type":"session","session": {"timestamp":5000,"duration":1,"applications": [{ "name": "A", "time":1}],"speeds": [1.23457e+06],"clicks": [1.2e-05],"heartrates": [72.5]}})"},
        // TotalTime counts whole seconds of the clock, the rows' intervals
        // their milliseconds: the duration is the rows' sum, as the
        // applications' times are.
        {"duration as the applications count it",
         header + "10.3,20,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,A\n" +
             "10.3,20,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n",
         R"({"type":"session","session": {"timestamp":5000,"duration":21,"applications": [{ "name": "A", "time":21}],"speeds": [0,0],"clicks": [0,0],"heartrates": [0,0]}})"},
        {"empty file", "",
         R"({"type":"session","session": {"timestamp":5000,"duration":0,"applications": [],"speeds": [],"clicks": [],"heartrates": []}})"},
        // Each mouse gets the seconds of the rows that name it, beside the
        // session's own duration, which counts the time any was in use.
        {"mice and their time",
         header + "10,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,A,tarvik olrensense\n" +
             "5,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,,olrensense\n" +
             "3,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,,\n",
         R"({"type":"session","session": {"timestamp":5000,"duration":18,"applications": [{ "name": "A", "time":18}],"mice": [{ "name": "olrensense", "time":15},{ "name": "tarvik", "time":10}],"speeds": [0,0,0],"clicks": [0,0,0],"heartrates": [0,0,0]}})"},
        // Before the mice column, a comma in an application's name is no mouse.
        {"older file",
         "Time,TotalTime,Distance,TotalDistance,Speed,AvgSpeed,MaxSpeed,Clicks,TotalClicks,ClickRate,"
         "AvgClickRate,MaxClickRate,Scrolls,TotalScrolls,ScrollRate,AvgScrollRate,MaxScrollRate,"
         "HeartRateState,HeartRate,AvgHeartRate,MaxHeartRate,Application\n"
         "2,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,B\n2,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,C,D\n",
         R"({"type":"session","session": {"timestamp":5000,"duration":4,"applications": [{ "name": "B", "time":4}],"speeds": [0,0],"clicks": [0,0],"heartrates": [0,0]}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionMessages::sessionText(c.csv, 5000), c.expected) << c.name;
}

TEST(SessionMessagesTest, ReadsAtMostAFullSessionOfRows) {
    std::string csv = std::string(ZelvarSession::kCsvHeader) + "\n";
    // Five rows over the limit, all valid, so a reader without the bound would return kMaxRows + 5
    // speeds.
    for (uint32_t i = 0; i < ZelvarSession::kMaxRows + 5; ++i)
        csv += "1,1,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";
    rapidjson::Document message;
    message.Parse(SessionMessages::sessionText(csv, 0).c_str());
    ASSERT_FALSE(message.HasParseError());
    EXPECT_EQ(message["session"]["speeds"].Size(), ZelvarSession::kMaxRows);
}

TEST(SessionMessagesTest, AReplyStaysWellWithinAClientsQueue) {
    // Every row a new, long application name: the names alone would be tens of MiB.
    std::string csv = std::string(ZelvarSession::kCsvHeader) + "\n";
    for (uint32_t i = 0; i < ZelvarSession::kMaxRows; ++i)
        csv +=
            "1,1,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0," + std::to_string(i) + std::string(2000, 'n') + "\n";
    const std::string text = SessionMessages::sessionText(csv, 0);
    // Asks for half of what may be queued for a client, so that one reply leaves room for other
    // messages.
    EXPECT_LE(text.size(), WebSocketManager::kMaxQueuedBytes / 2);
    rapidjson::Document message;
    message.Parse(text.c_str());
    ASSERT_FALSE(message.HasParseError());
    // The limit must not cost any row its speed, and some applications must remain; how many is
    // left open.
    EXPECT_EQ(message["session"]["speeds"].Size(), ZelvarSession::kMaxRows);
    EXPECT_GT(message["session"]["applications"].Size(), 0u);
}

// Gives each test an empty session directory and makes it the current one, since kPath is
// relative. The current directory belongs to the whole process, so TearDown must restore it, and
// does so before it deletes the directory.
class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        // The process id and the test's name keep tests that run at the same time apart. Leftovers
        // of an earlier run under the same name are removed next.
        m_directory =
            fs::temp_directory_path() / ("zvr-session-file-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_directory);
        fs::create_directories(m_directory / "sessions" / "1621");
        fs::current_path(m_directory);
    }
    void TearDown() override {
        fs::current_path(m_previous);
        fs::remove_all(m_directory);
    }

    static constexpr const char* kPath = "sessions/1621/1700000000.csv";
    fs::path m_directory;
    fs::path m_previous;
};

TEST_F(SessionFileTest, ReadsARegularFile) {
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(kPath) << "header\nrow\n";
    std::string contents;
    ASSERT_TRUE(SessionMessages::readSessionFile(kPath, contents));
    EXPECT_EQ(contents, "header\nrow\n");
}

TEST_F(SessionFileTest, RefusesWhatIsNotARegularFileOrLeadsOutOfTheDirectory) {
    fs::create_directories("elsewhere");
    std::ofstream("elsewhere/1700000000.csv") << "header\n";
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; kPath is static and
        // needs no capture.
        void (*make)();
    };
    const Case cases[] = {
        {"a FIFO would block the loop", [] { ASSERT_EQ(::mkfifo(kPath, 0600), 0); }},
        {"a link to a device", [] { fs::create_symlink("/dev/zero", kPath); }},
        {"a link to a file elsewhere",
         [] { fs::create_symlink(fs::absolute("elsewhere/1700000000.csv"), kPath); }},
        {"a linked directory",
         [] {
             fs::remove_all("sessions/1621");
             // The file exists behind this link, so the refusal is due to the linked directory and
             // not to a missing file.
             fs::create_directory_symlink(fs::absolute("elsewhere"), "sessions/1621");
         }},
        {"a directory", [] { fs::create_directory(kPath); }},
        {"nothing", [] {}},
    };
    for (const Case& c : cases) {
        // Clears what the case before left at the path. remove_all deletes a link itself and not
        // its target, so "elsewhere" and its file last through all cases.
        fs::remove_all("sessions");
        fs::create_directories("sessions/1621");
        c.make();
        // Filled beforehand to show that a refused read empties the string rather than leaving old
        // text in it.
        std::string contents = "stale";
        EXPECT_FALSE(SessionMessages::readSessionFile(kPath, contents)) << c.name;
        EXPECT_TRUE(contents.empty()) << c.name;
    }
}

TEST_F(SessionFileTest, ALinkedSessionsDirectoryIsTheUsersChoice) {
    fs::remove_all("sessions");
    fs::create_directories("elsewhere/1621");
    std::ofstream("elsewhere/1621/1700000000.csv") << "header\n";
    // The link is at the top here, and it is followed, unlike a link for the directory or the file
    // below it.
    fs::create_directory_symlink(fs::absolute("elsewhere"), "sessions");
    std::string contents;
    EXPECT_TRUE(SessionMessages::readSessionFile(kPath, contents));
    EXPECT_EQ(contents, "header\n");
}

TEST_F(SessionFileTest, ReadsNoMoreThanTheBound) {
    {
        std::ofstream out(kPath, std::ios::binary);
        // Seeking past the end and writing one byte makes a file of twice the bound plus one,
        // without writing what lies between. The inner block closes it before the read.
        out.seekp(static_cast<std::streamoff>(SessionMessages::kMaxFileBytes) * 2);
        out.put('\n');
    }
    std::string contents;
    ASSERT_TRUE(SessionMessages::readSessionFile(kPath, contents));
    // A file that is too large is cut at the bound and still counts as read.
    EXPECT_EQ(contents.size(), SessionMessages::kMaxFileBytes);
}

} // namespace

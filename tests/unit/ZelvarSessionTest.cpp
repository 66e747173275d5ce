#include "sessions/ZelvarSession.h"
#include "Platform.h"
#include "common/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

std::wstring g_application;
const std::wstring& drivenApplication() {
    return g_application;
}

// Starts on a whole second: sessions/1621/1700000000.
constexpr uint64_t kStartMillis = 1700000000000ull;
constexpr long kStartSeconds = 1700000000;
const std::string kSummaryPath = "sessions/1621/1700000000";
const std::string kCsvPath = kSummaryPath + ".csv";

// A mouse whose lifetime counters grow while it is in use (150 mm/s, 3
// clicks and 1 scroll step per 1100 ms), and the metrics record the task
// would hand out after each poll.
struct Mouse {
    DeviceMetricsTask::Data data;

    explicit Mouse(float time = 1000, float distance = 500, uint32_t scrolls = 10, uint32_t halfClicks = 20) {
        set(time, distance, scrolls, halfClicks);
    }

    // Another set of lifetime counters, as when a different mouse answers.
    void set(float time, float distance, uint32_t scrolls, uint32_t halfClicks) {
        m_baseTime = time;
        m_baseDistance = distance;
        m_baseScrolls = scrolls;
        m_baseHalfClicks = halfClicks;
        m_activeMillis = 0;
        apply();
    }

    void pass(uint64_t millis, bool inUse) {
        const float distance = data.metrics.totalDistance[0];
        const uint32_t halfClicks = data.metrics.totalHalfClicks;
        const uint32_t scrolls = data.metrics.totalScrolls;
        if (inUse)
            m_activeMillis += millis;
        apply();
        const float duration = static_cast<float>(millis);
        data.speed.add(data.metrics.totalDistance[0] - distance, duration);
        data.clicks.add(static_cast<float>(data.metrics.totalHalfClicks - halfClicks) * 0.5f, duration);
        data.scrolls.add(static_cast<float>(data.metrics.totalScrolls - scrolls), duration);
        g_now += millis;
    }

private:
    void apply() {
        data.metrics.totalTime = m_baseTime + static_cast<float>(m_activeMillis);
        data.metrics.totalDistance[0] =
            static_cast<float>(m_baseDistance + 0.15 * static_cast<double>(m_activeMillis));
        data.metrics.totalDistance[1] = 0;
        data.metrics.totalScrolls = m_baseScrolls + static_cast<uint32_t>(m_activeMillis / 1100);
        data.metrics.totalHalfClicks = m_baseHalfClicks + static_cast<uint32_t>(m_activeMillis * 6 / 1100);
    }

    float m_baseTime = 0;
    double m_baseDistance = 0;
    uint32_t m_baseScrolls = 0;
    uint32_t m_baseHalfClicks = 0;
    uint64_t m_activeMillis = 0;
};

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZelvarSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDirectory = fs::current_path();
        m_directory = fs::temp_directory_path() /
                      ("zvr-session-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_directory);
        fs::create_directories(m_directory);
        fs::current_path(m_directory);
        g_now = kStartMillis;
        g_application.clear();
        Platform::setTestClock(drivenNow, noSleep);
        ZelvarSession::setApplicationNameSource(drivenApplication);
    }

    void TearDown() override {
        ZelvarSession::setApplicationNameSource(nullptr);
        Platform::setTestClock(nullptr, nullptr);
        fs::current_path(m_previousDirectory);
        fs::remove_all(m_directory);
    }

    // Polls every 100 ms, as the server's metrics task notifies.
    bool run(ZelvarSession& session, Mouse& mouse, uint64_t millis, bool inUse) {
        bool kept = false;
        for (uint64_t t = 0; t < millis; t += 100) {
            mouse.pass(100, inUse);
            kept = session.update(mouse.data, true) || kept;
        }
        return kept;
    }

    // One row per update: steps just over the row interval.
    void writeRows(ZelvarSession& session, Mouse& mouse, uint32_t rows) {
        while (session.count < rows) {
            mouse.pass(1001, true);
            ASSERT_FALSE(session.update(mouse.data, true));
        }
    }

    fs::path m_directory;
    fs::path m_previousDirectory;
};

TEST_F(ZelvarSessionTest, FileNamesFollowTheStartTime) {
    const struct {
        long t;
        const char* summary;
        const char* directory;
    } cases[] = {
        {0, "sessions/0/0", "sessions/0"},
        {1048575, "sessions/0/1048575", "sessions/0"},
        {1048576, "sessions/1/1048576", "sessions/1"},
        {kStartSeconds, "sessions/1621/1700000000", "sessions/1621"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZelvarSession::getFilePath(c.t), c.summary);
        EXPECT_EQ(ZelvarSession::getDirPath(c.t), c.directory);
    }
}

TEST_F(ZelvarSessionTest, SummaryImageHasTheFileLayout) {
    ZelvarSessionData data;
    data.start = 0x0102030405060708ll;
    data.startTotalTime = 1.5f;
    data.startTotalDistance = 2.5f;
    data.startTotalScrolls = 0x11223344;
    data.startTotalClicks = 0x55667788;
    data.end = -2;
    data.endTotalTime = 3.5f;
    data.endTotalDistance = 4.5f;
    data.endTotalScrolls = 7;
    data.endTotalClicks = 9;
    const ZelvarSessionData::Bytes bytes = data.toBytes();

    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{'Z', 'V', 'R', 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(readLe32(&bytes[8]), 0x05060708u);
    EXPECT_EQ(readLe32(&bytes[12]), 0x01020304u);
    EXPECT_EQ(readLeFloat(&bytes[16]), 1.5f);
    EXPECT_EQ(readLeFloat(&bytes[20]), 2.5f);
    EXPECT_EQ(readLe32(&bytes[24]), 0x11223344u);
    EXPECT_EQ(readLe32(&bytes[28]), 0x55667788u);
    EXPECT_EQ(readLe32(&bytes[32]), 0xFFFFFFFEu);
    EXPECT_EQ(readLe32(&bytes[36]), 0xFFFFFFFFu);
    EXPECT_EQ(readLeFloat(&bytes[40]), 3.5f);
    EXPECT_EQ(readLeFloat(&bytes[44]), 4.5f);
    EXPECT_EQ(readLe32(&bytes[48]), 7u);
    EXPECT_EQ(readLe32(&bytes[52]), 9u);

    ZelvarSessionData back;
    ASSERT_TRUE(back.fromBytes(bytes));
    EXPECT_EQ(back.toBytes(), bytes);
}

TEST_F(ZelvarSessionTest, FirstRowComesAfterASecondOfUseBelowTheHeader) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    EXPECT_EQ(session.state, ZelvarSession::State_Recording);
    EXPECT_EQ(session.data.start, kStartSeconds);
    EXPECT_EQ(session.data.startTotalDistance, 500.0f);
    EXPECT_EQ(session.data.startTotalClicks, 10u);

    mouse.pass(1000, true);
    session.update(mouse.data, true);
    EXPECT_FALSE(fs::exists(kCsvPath)) << "no row within the first second";

    mouse.pass(100, true);
    session.update(mouse.data, true);
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ZelvarSession::kCsvHeader);
    // No mouse named in the record: the mice field is empty.
    EXPECT_EQ(lines[1], "1.1,1,165,165,0.15,0.15,0.15,3,3,2.5,0,2.5,1,1,0,0,0,0,0,0,0,,");
    EXPECT_EQ(session.count, 1u);
    EXPECT_EQ(readBytes(kSummaryPath).size(), ZelvarSessionData::kFileSize);
}

TEST_F(ZelvarSessionTest, RowsAtMostOncePerSecondAndOnlyWithActivity) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    run(session, mouse, 5000, true);
    EXPECT_EQ(session.count, 4u); // at 1.1 s, 2.2 s, 3.3 s, 4.4 s
    // At rest the averages fall to 0 as the ten-second windows empty; then
    // nothing changes any more and no row is written.
    run(session, mouse, 15000, false);
    const uint32_t rowsAtRest = session.count;
    run(session, mouse, 8000, false);
    EXPECT_EQ(session.count, rowsAtRest);
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_EQ(lines.size(), 1u + rowsAtRest);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 22) << lines[i];
        EXPECT_GT(std::stof(lines[i].substr(0, lines[i].find(','))), 1.0f) << lines[i];
    }
}

TEST_F(ZelvarSessionTest, DisabledLoggingFollowsTheSessionWithoutFiles) {
    ZelvarSession session;
    Mouse mouse;
    for (int i = 0; i < 50; ++i) {
        mouse.pass(100, true);
        session.update(mouse.data, false);
    }
    EXPECT_EQ(session.count, 0u);
    EXPECT_GT(session.data.endTotalDistance, session.data.startTotalDistance);
    EXPECT_FALSE(fs::exists("sessions"));
}

TEST_F(ZelvarSessionTest, IdleCsvIsClosedAfterTenSecondsAndReopenedByTheNextRow) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    run(session, mouse, 3000, true);
    // Ten seconds without a row, counted from the last one.
    for (int i = 0; i < 600 && session.csv.is_open(); ++i) {
        mouse.pass(100, false);
        session.update(mouse.data, true);
    }
    ASSERT_FALSE(session.csv.is_open());
    EXPECT_GT(g_now - session.lastLogMillis, ZelvarSession::kCloseIdleMillis);
    EXPECT_LE(g_now - session.lastLogMillis, ZelvarSession::kCloseIdleMillis + 100);

    const uint32_t before = session.count;
    run(session, mouse, 1500, true);
    EXPECT_TRUE(session.csv.is_open());
    EXPECT_GT(session.count, before);
    const std::vector<std::string> lines = readLines(kCsvPath);
    EXPECT_EQ(lines.size(), 1u + session.count) << "one header only";
}

// A session whose only row came from a heart-rate change: afterwards nothing
// changes, so every record is an idle one.
void startIdleSession(ZelvarSession& session, Mouse& mouse) {
    session.update(mouse.data, true);
    for (int i = 0; i < 12; ++i) {
        mouse.pass(100, false);
        session.update(mouse.data, true);
    }
    session.bio.sensorState = SensorState_Valid;
    session.bio.heartRate = 62.3f;
    session.bio.heartRateAvg = 62.3f;
    session.bio.heartRateMax = 62.3f;
    mouse.pass(100, false);
    session.update(mouse.data, true);
}

TEST_F(ZelvarSessionTest, IdleSummaryIsRewrittenOnlyWhenItsBytesChange) {
    ZelvarSession session;
    Mouse mouse;
    startIdleSession(session, mouse);
    ASSERT_EQ(session.count, 1u);
    run(session, mouse, 1500, false);
    ASSERT_EQ(session.count, 1u);
    ASSERT_TRUE(fs::exists(kSummaryPath));

    // Two records within one second: the second finds nothing new to write.
    g_now = (g_now / 1000 + 1) * 1000;
    mouse.pass(100, false);
    session.update(mouse.data, true);
    fs::remove(kSummaryPath);
    mouse.pass(100, false);
    session.update(mouse.data, true);
    EXPECT_FALSE(fs::exists(kSummaryPath));
    // The next second changes the end time, and the file comes back.
    mouse.pass(1000, false);
    session.update(mouse.data, true);
    ASSERT_TRUE(fs::exists(kSummaryPath));
    ZelvarSession loaded;
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_EQ(loaded.data.end, static_cast<int64_t>(g_now / 1000));
    for (const auto& entry : fs::directory_iterator("sessions/1621"))
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left behind";
}

TEST_F(ZelvarSessionTest, TenMinutesWithoutARowEndTheSession) {
    const struct {
        uint32_t rows;
        bool kept;
    } cases[] = {{0, false}, {5, false}, {599, false}, {600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        fs::remove_all("sessions");
        ZelvarSession session;
        Mouse mouse;
        session.update(mouse.data, true);
        writeRows(session, mouse, c.rows);
        const long start = static_cast<long>(session.data.start);
        const std::string summary = ZelvarSession::getFilePath(start);

        mouse.pass(600000, false);
        EXPECT_FALSE(session.update(mouse.data, true)) << "exactly ten minutes is not more";
        mouse.pass(1, false);
        EXPECT_EQ(session.update(mouse.data, true), c.kept);
        if (c.kept) {
            EXPECT_EQ(session.state, ZelvarSession::State_Recording);
            EXPECT_TRUE(fs::exists(summary + ".csv"));
        } else {
            EXPECT_EQ(session.state, ZelvarSession::State_None);
            EXPECT_FALSE(fs::exists(summary));
            EXPECT_FALSE(fs::exists(summary + ".csv"));
            // The next record starts a new session.
            mouse.pass(100, false);
            session.update(mouse.data, true);
            EXPECT_EQ(session.state, ZelvarSession::State_Recording);
            EXPECT_EQ(session.data.start, static_cast<int64_t>(g_now / 1000));
        }
    }
}

TEST_F(ZelvarSessionTest, TenThousandRowsEndTheSessionWhileInUse) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    writeRows(session, mouse, 3);
    session.count = ZelvarSession::kMaxRows - 2; // skip the rows between
    writeRows(session, mouse, ZelvarSession::kMaxRows - 1);
    mouse.pass(1001, true);
    EXPECT_FALSE(session.update(mouse.data, true)) << "the 10000th row is still written";
    EXPECT_EQ(session.count, ZelvarSession::kMaxRows);
    mouse.pass(100, true);
    EXPECT_TRUE(session.update(mouse.data, true));
    EXPECT_EQ(readLines(kCsvPath).size(), 1u + 5u);
}

TEST_F(ZelvarSessionTest, CountersGoingBackwardsWriteAResetRowAndRestartTheTotals) {
    ZelvarSession session;
    Mouse mouse(50000, 90000, 500, 800);
    session.update(mouse.data, true);
    run(session, mouse, 2300, true);
    ASSERT_EQ(session.count, 2u);

    // Another mouse with smaller lifetime counters.
    mouse.set(10, 20, 3, 4);
    mouse.pass(100, false);
    session.update(mouse.data, true);
    EXPECT_EQ(session.data.startTotalDistance, 20.0f);
    EXPECT_EQ(session.data.startTotalClicks, 2u);
    EXPECT_EQ(session.count, 1u) << "the reset row counts";

    run(session, mouse, 1200, true);
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], ZelvarSession::kResetRow);
    // Clicks and TotalClicks (columns 7 and 8) count from the new mouse's start.
    std::vector<std::string> columns;
    std::stringstream row(lines[4]);
    for (std::string column; std::getline(row, column, ',');)
        columns.push_back(column);
    ASSERT_GE(columns.size(), 9u);
    EXPECT_EQ(columns[7], columns[8]);
    EXPECT_EQ(columns[13], "1");
}

TEST_F(ZelvarSessionTest, ApplicationIsWrittenWhenItChanges) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    const wchar_t* applications[] = {L"Editor", L"Editor", L"Caf\u00e9 \u00ff",
                                     L"",       L"Editor", L"a,b \"c\"\nd\re\tf\x7f"};
    for (const wchar_t* application : applications) {
        g_application = application;
        mouse.pass(1001, true);
        session.update(mouse.data, true);
    }
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_EQ(lines.size(), 7u);
    // The application, before the mice field.
    const auto tail = [](const std::string& line) {
        const std::string rest = line.substr(0, line.rfind(','));
        return rest.substr(rest.rfind(',') + 1);
    };
    EXPECT_EQ(tail(lines[1]), "Editor");
    EXPECT_EQ(tail(lines[2]), "");
    EXPECT_EQ(tail(lines[3]), "Caf? ?") << "bytes from 0x80 up become '?'";
    EXPECT_EQ(tail(lines[4]), "");
    EXPECT_EQ(tail(lines[5]), "Editor");
    EXPECT_EQ(tail(lines[6]), "a?b ?c??d?e?f?") << "nothing that splits a row or a field";
    EXPECT_EQ(session.lastApplication, "a,b \"c\"\nd\re\tf\x7f");
}

TEST_F(ZelvarSessionTest, ABioChangeAloneIsWorthARow) {
    ZelvarSession session;
    Mouse mouse;
    startIdleSession(session, mouse);
    ASSERT_EQ(session.count, 1u);
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "1.3,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,62.3,62.3,62.3,,");
}

TEST_F(ZelvarSessionTest, SaveWritesTheSummaryOnlyForASession) {
    ZelvarSession none;
    EXPECT_FALSE(none.save());
    EXPECT_FALSE(fs::exists("sessions"));

    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    run(session, mouse, 1500, true);
    EXPECT_TRUE(session.save());
    EXPECT_FALSE(session.csv.is_open());
    ZelvarSession loaded;
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_EQ(loaded.state, ZelvarSession::State_Finished);
    EXPECT_EQ(loaded.data.toBytes(), session.data.toBytes());
    EXPECT_EQ(loaded.logged.totalDistance, session.data.endTotalDistance);
}

TEST_F(ZelvarSessionTest, LoadTrustsNothingInTheFile) {
    ZelvarSessionData data;
    data.start = kStartSeconds;
    data.end = kStartSeconds + 60;
    const ZelvarSessionData::Bytes good = data.toBytes();
    fs::create_directories("sessions/1621");
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::vector<uint8_t> badMagic(good.begin(), good.end());
    badMagic[3] = 0x02;
    std::vector<uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);

    const struct {
        const char* name;
        std::string path;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"good", kSummaryPath, {good.begin(), good.end()}, true},
        {"copied under another name", "sessions/1621/1700000001", {good.begin(), good.end()}, false},
        {"leading zero", "sessions/1621/01700000000", {good.begin(), good.end()}, false},
        {"wrong directory", "sessions/1622/1700000000", {good.begin(), good.end()}, false},
        {"wrong magic", kSummaryPath, badMagic, false},
        {"too long", kSummaryPath, longer, false},
        {"too short", kSummaryPath, {good.begin(), good.end() - 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(c.path).parent_path());
        write(c.path, c.bytes);
        ZelvarSession session;
        session.state = ZelvarSession::State_Recording;
        EXPECT_EQ(session.load(c.path, static_cast<unsigned>(fs::file_size(c.path))), c.loads);
        EXPECT_EQ(session.state, c.loads ? ZelvarSession::State_Finished : ZelvarSession::State_None);
        fs::remove(c.path);
    }
    // A size that lies about the file.
    write(kSummaryPath, {good.begin(), good.end() - 8});
    ZelvarSession session;
    EXPECT_FALSE(session.load(kSummaryPath, ZelvarSessionData::kFileSize));
}

TEST_F(ZelvarSessionTest, CopiesLeaveTheCsvFileWithTheOriginal) {
    ZelvarSession session;
    Mouse mouse;
    session.update(mouse.data, true);
    run(session, mouse, 1500, true);
    ASSERT_TRUE(session.csv.is_open());
    ZelvarSession copy(session);
    EXPECT_FALSE(copy.csv.is_open());
    EXPECT_EQ(copy.count, session.count);
    EXPECT_EQ(copy.data.toBytes(), session.data.toBytes());
    ZelvarSession assigned;
    assigned = session;
    EXPECT_FALSE(assigned.csv.is_open());
    EXPECT_TRUE(session.csv.is_open());
}

} // namespace

namespace {

// The mice a session used: each row names those in use in its second, the
// mice file keeps all of them, and a session recorded before it (no mice
// file) or with a damaged one still reads.
TEST_F(ZelvarSessionTest, TheMiceUsedAreKeptInTheRowsAndBesideTheSummary) {
    ZelvarSession session;
    Mouse mouse;
    mouse.data.activeMice = {"tarvik"};
    session.update(mouse.data, true);
    run(session, mouse, 1500, true);
    mouse.data.activeMice = {"olrensense", "tarvik", "not a name"};
    run(session, mouse, 1200, true);
    mouse.data.activeMice.clear();
    run(session, mouse, 2500, true);
    EXPECT_TRUE(session.save());
    const std::vector<std::string> lines = readLines(kCsvPath);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(lines[0].rfind(',') + 1), "Mice");
    EXPECT_EQ(lines[1].substr(lines[1].rfind(',') + 1), "tarvik");
    EXPECT_EQ(lines[2].substr(lines[2].rfind(',') + 1), "tarvik olrensense");
    EXPECT_EQ(lines.back().substr(lines.back().rfind(',') + 1), "");

    ZelvarSession loaded;
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_EQ(loaded.data.mice, (std::vector<std::string>{"tarvik", "olrensense"}));

    std::ofstream(kSummaryPath + ZelvarSession::kMiceExtension)
        << "pelago\n../etc\n"
        << std::string(100, 'x') << "\npelago\ntarvik";
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_EQ(loaded.data.mice, (std::vector<std::string>{"pelago", "tarvik"}));

    // Longer than any mice file written: read as far as it may be, and the
    // line cut there is no mouse.
    {
        std::ofstream longer(kSummaryPath + ZelvarSession::kMiceExtension);
        for (int i = 0; i < 1000; ++i)
            longer << "pelago\n";
    }
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_EQ(loaded.data.mice, (std::vector<std::string>{"pelago"}));

    fs::remove(kSummaryPath + ZelvarSession::kMiceExtension);
    ASSERT_TRUE(loaded.load(kSummaryPath, ZelvarSessionData::kFileSize));
    EXPECT_TRUE(loaded.data.mice.empty());
}

} // namespace

#include "sessions/ZelvarSessionManager.h"
#include "Platform.h"
#include "common/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Removal = ZelvarSessionManager::Removal;

namespace {

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

constexpr uint64_t kStartMillis = 1700000000000ull;

// A summary file built byte by byte, independent of the record's own writer.
std::vector<uint8_t> summaryBytes(int64_t start, int64_t end, uint32_t endClicks) {
    std::vector<uint8_t> out(56, 0);
    out[0] = 'Z';
    out[1] = 'V';
    out[2] = 'R';
    out[3] = 0x01;
    writeLe32(&out[8], static_cast<uint32_t>(start));
    writeLe32(&out[12], static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32));
    writeLe32(&out[32], static_cast<uint32_t>(end));
    writeLe32(&out[36], static_cast<uint32_t>(static_cast<uint64_t>(end) >> 32));
    writeLe32(&out[52], endClicks);
    return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int64_t> listedStarts() {
    std::vector<int64_t> starts;
    ZelvarSessionManager::forEachSession(
        [&](const ZelvarSessionData& data) { starts.push_back(data.start); });
    return starts;
}

std::vector<int64_t> sorted(std::vector<int64_t> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Feeds the manager as the server's metrics task does, every 100 ms.
struct Feeder {
    DeviceMetricsTask::Data data;
    uint64_t activeMillis = 0;

    void pass(uint64_t millis, bool inUse) {
        const float before = data.metrics.totalDistance[0];
        if (inUse)
            activeMillis += millis;
        data.metrics.totalTime = static_cast<float>(activeMillis);
        data.metrics.totalDistance[0] = static_cast<float>(activeMillis) * 0.15f;
        data.metrics.totalHalfClicks = static_cast<uint32_t>(activeMillis / 100);
        data.speed.add(data.metrics.totalDistance[0] - before, static_cast<float>(millis));
        g_now += millis;
        ZelvarSessionManager::onMouseMetrics(data);
    }

    // One row per record: steps just over a second.
    void rows(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            pass(1001, true);
    }
};

class ZelvarSessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDirectory = fs::current_path();
        m_directory = fs::temp_directory_path() /
                      ("zvr-manager-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_directory);
        fs::create_directories(m_directory);
        fs::current_path(m_directory);
        g_now = kStartMillis;
        Platform::setTestClock(drivenNow, noSleep);
        ZelvarSessionManager::initialize();
        ZelvarSessionManager::setLoggingEnabled(true);
    }

    void TearDown() override {
        ZelvarSessionManager::shutdown();
        ZelvarSessionManager::setLoggingEnabled(false);
        ZelvarSessionManager::initialize(); // leaves an empty list behind for other tests
        Platform::setTestClock(nullptr, nullptr);
        fs::current_path(m_previousDirectory);
        fs::remove_all(m_directory);
    }

    fs::path m_directory;
    fs::path m_previousDirectory;
};

TEST_F(ZelvarSessionManagerTest, MissingDirectoryLoadsNothing) {
    ZelvarSessionManager::initialize();
    EXPECT_TRUE(listedStarts().empty());
    EXPECT_FALSE(ZelvarSessionManager::hasCurrentSession());
}

TEST_F(ZelvarSessionManagerTest, ScanKeepsOnlyWellFormedSummaries) {
    const int64_t t = 1700000000;
    writeFile("sessions/1621/1700000000", summaryBytes(t, t + 60, 7));
    writeFile("sessions/1621/1700000000.csv", std::vector<uint8_t>(56, 'x'));
    writeFile("sessions/1621/1700000500", summaryBytes(t + 500, t + 560, 1));
    // Foreign or damaged entries.
    writeFile("sessions/1621/1700000900", summaryBytes(t, t + 60, 7));     // named after another start
    writeFile("sessions/1621/1700000901", std::vector<uint8_t>(55, 0));    // short
    writeFile("sessions/1621/1700000902", std::vector<uint8_t>(56, 0));    // no magic
    writeFile("sessions/1621.old/1700000000", summaryBytes(t, t + 60, 7)); // dotted directory
    writeFile("sessions/1621/nested/1700000000", summaryBytes(t, t + 60, 7));
    writeFile("sessions/1700000000", summaryBytes(t, t + 60, 7)); // a file at the top
    fs::create_directories("sessions/1621/1700000777");           // a directory named like a session

    ZelvarSessionManager::initialize();
    EXPECT_EQ(sorted(listedStarts()), (std::vector<int64_t>{t, t + 500}));
    std::vector<uint32_t> clicks;
    ZelvarSessionManager::forEachSession(
        [&](const ZelvarSessionData& data) { clicks.push_back(data.endTotalClicks); });
    EXPECT_EQ(clicks.size(), 2u);

    // A second scan replaces the list instead of doubling it.
    ZelvarSessionManager::initialize();
    EXPECT_EQ(listedStarts().size(), 2u);
}

TEST_F(ZelvarSessionManagerTest, RemovingAStoredSessionDeletesBothFiles) {
    const int64_t t = 1700000000;
    writeFile("sessions/1621/1700000000", summaryBytes(t, t + 60, 7));
    writeFile("sessions/1621/1700000000.csv", {'a'});
    writeFile("sessions/1621/1700000500", summaryBytes(t + 500, t + 560, 1));
    ZelvarSessionManager::initialize();

    EXPECT_EQ(ZelvarSessionManager::removeSession(t + 1), Removal::NotStored) << "unknown start";
    EXPECT_EQ(listedStarts().size(), 2u);
    EXPECT_EQ(ZelvarSessionManager::removeSession(t), Removal::Removed);
    EXPECT_FALSE(fs::exists("sessions/1621/1700000000"));
    EXPECT_FALSE(fs::exists("sessions/1621/1700000000.csv"));
    EXPECT_TRUE(fs::exists("sessions/1621/1700000500"));
    EXPECT_EQ(listedStarts(), (std::vector<int64_t>{t + 500}));
    EXPECT_EQ(ZelvarSessionManager::removeSession(t), Removal::NotStored) << "already removed";
}

TEST_F(ZelvarSessionManagerTest, ASessionWhoseFilesStayStaysListed) {
    const int64_t t = 1700000000;
    writeFile("sessions/1621/1700000000", summaryBytes(t, t + 60, 7));
    writeFile("sessions/1621/1700000500", summaryBytes(t + 500, t + 560, 1));
    // Nothing removes a directory that holds something, not even root.
    writeFile("sessions/1621/1700000000.csv/held", {'a'});
    writeFile("sessions/1621/1700000500.csv", {'a'});
    ZelvarSessionManager::initialize();

    EXPECT_EQ(ZelvarSessionManager::removeSession(t), Removal::NotDeleted);
    EXPECT_TRUE(fs::exists("sessions/1621/1700000000")) << "the summary goes only after the rows";
    EXPECT_EQ(sorted(listedStarts()), (std::vector<int64_t>{t, t + 500}));

    // A session without rows is removed all the same.
    fs::remove("sessions/1621/1700000500.csv");
    EXPECT_EQ(ZelvarSessionManager::removeSession(t + 500), Removal::Removed);
    EXPECT_EQ(listedStarts(), (std::vector<int64_t>{t}));
    ZelvarSessionManager::initialize();
    EXPECT_EQ(listedStarts(), (std::vector<int64_t>{t})) << "after a restart too";
}

TEST_F(ZelvarSessionManagerTest, CsvNamesOnlyForSessionsTheManagerKnows) {
    const int64_t t = 1700000000;
    writeFile("sessions/1621/1700000000", summaryBytes(t, t + 60, 7));
    writeFile("sessions/1621/1700000001.csv", {'a'}); // a CSV file without a summary
    ZelvarSessionManager::initialize();
    EXPECT_EQ(ZelvarSessionManager::getCSVFilename(t), "sessions/1621/1700000000.csv");
    EXPECT_EQ(ZelvarSessionManager::getCSVFilename(t + 1), "");
    EXPECT_EQ(ZelvarSessionManager::getCSVFilename(-1), "");

    Feeder feeder;
    feeder.pass(100, true);
    ASSERT_TRUE(ZelvarSessionManager::hasCurrentSession());
    const long current = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
    EXPECT_EQ(ZelvarSessionManager::getCSVFilename(current), ZelvarSession::getFilePath(current) + ".csv");
}

TEST_F(ZelvarSessionManagerTest, TheRunningSessionCannotBeRemoved) {
    Feeder feeder;
    feeder.pass(100, true);
    feeder.rows(3);
    const long start = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
    EXPECT_EQ(ZelvarSessionManager::removeSession(start), Removal::Recording);
    EXPECT_TRUE(fs::exists(ZelvarSession::getFilePath(start) + ".csv"));
}

TEST_F(ZelvarSessionManagerTest, AnEndedSessionIsStoredAndCanThenBeRemoved) {
    Feeder feeder;
    feeder.pass(100, true);
    const long start = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
    feeder.rows(ZelvarSession::kMinKeptRows);
    feeder.pass(600001, false);
    EXPECT_FALSE(ZelvarSessionManager::hasCurrentSession());
    EXPECT_EQ(listedStarts(), (std::vector<int64_t>{start}));
    EXPECT_EQ(ZelvarSessionManager::getCurrentSession().start, start) << "the last one's values stay";

    // Stored now, though its summary is still the manager's latest.
    EXPECT_EQ(ZelvarSessionManager::removeSession(start), Removal::Removed);
    EXPECT_FALSE(fs::exists(ZelvarSession::getFilePath(start)));
    EXPECT_TRUE(listedStarts().empty());
}

TEST_F(ZelvarSessionManagerTest, IdleForTenMinutesKeepsOrDropsBySize) {
    const struct {
        uint32_t rows;
        bool kept;
    } cases[] = {{599, false}, {600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        ZelvarSessionManager::initialize();
        Feeder feeder;
        feeder.pass(100, true);
        const long start = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
        feeder.rows(c.rows);
        feeder.pass(600001, false);
        EXPECT_FALSE(ZelvarSessionManager::hasCurrentSession());
        EXPECT_EQ(fs::exists(ZelvarSession::getFilePath(start)), c.kept);
        EXPECT_EQ(fs::exists(ZelvarSession::getFilePath(start) + ".csv"), c.kept);
        EXPECT_EQ(listedStarts(), c.kept ? std::vector<int64_t>{start} : std::vector<int64_t>{});
        // The next record starts afresh.
        feeder.pass(100, true);
        EXPECT_TRUE(ZelvarSessionManager::hasCurrentSession());
        EXPECT_NE(ZelvarSessionManager::getCurrentSession().start, start);
        ZelvarSessionManager::shutdown();
    }
}

TEST_F(ZelvarSessionManagerTest, ShutdownSavesALongSessionThatIsFoundAfterARestart) {
    Feeder feeder;
    feeder.pass(100, true);
    const long start = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
    feeder.rows(ZelvarSession::kMinKeptRows);
    feeder.pass(500, true); // after the last summary write, before the next row
    const ZelvarSessionData last = ZelvarSessionManager::getCurrentSession();
    ZelvarSessionManager::shutdown();
    EXPECT_FALSE(ZelvarSessionManager::hasCurrentSession());

    ZelvarSessionManager::initialize();
    std::vector<ZelvarSessionData> found;
    ZelvarSessionManager::forEachSession([&](const ZelvarSessionData& data) { found.push_back(data); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, start);
    EXPECT_EQ(found[0].toBytes(), last.toBytes()) << "the final end time and totals";
}

TEST_F(ZelvarSessionManagerTest, ShutdownWithoutASessionListsNothing) {
    ZelvarSessionManager::shutdown();
    EXPECT_TRUE(listedStarts().empty());

    // Nor does a second shutdown repeat the session the first one stored.
    Feeder feeder;
    feeder.pass(100, true);
    ZelvarSessionManager::shutdown();
    ZelvarSessionManager::shutdown();
    EXPECT_EQ(listedStarts().size(), 1u);
}

TEST_F(ZelvarSessionManagerTest, BioRecordsReachTheCurrentSession) {
    Feeder feeder;
    feeder.pass(100, false);
    DeviceBioDataTask::Data bio;
    bio.sensorState = SensorState_Valid;
    bio.heartRate = 70;
    bio.heartRateAvg = 71;
    bio.heartRateMax = 72;
    ZelvarSessionManager::onBioMetrics(bio);
    feeder.pass(1100, false);
    const long start = static_cast<long>(ZelvarSessionManager::getCurrentSession().start);
    std::ifstream in(ZelvarSession::getFilePath(start) + ".csv");
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_NE(row.find(",3,70,71,72,"), std::string::npos) << row;
}

} // namespace

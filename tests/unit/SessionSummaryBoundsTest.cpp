/*
 * Writes session summary files with chosen start times, loads each one directly, then has the
 * session manager find them all on disk. Both routes must agree: a start is accepted when its
 * value times 1000 fits int64_t, and refused beyond that in either direction. The fixture gives
 * the test a fresh working directory for the session paths, and the files stored by the loading
 * loop are the input of the listing step.
 */
#include "common/ByteOrder.h"
#include "sessions/ZelvarSession.h"
#include "sessions/ZelvarSessionManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Integer division truncates, so this is 9223372036854775; one more, times 1000, would pass
// INT64_MAX.
constexpr int64_t kLatest = INT64_MAX / 1000; // the latest start in milliseconds

// A summary file whose start time clients could not be sent in
// milliseconds: found by fuzzing the session list, where start * 1000
// overflowed.
class SessionSummaryBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        m_directory =
            fs::temp_directory_path() /
            ("zvr-summary-bounds-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The directory name can repeat between runs, so leftovers are cleared before anything is
        // stored.
        fs::remove_all(m_directory);
        fs::create_directories(m_directory);
        fs::current_path(m_directory);
    }

    void TearDown() override {
        // Leave the directory first: some platforms refuse to delete a process's current
        // directory.
        fs::current_path(m_previous);
        fs::remove_all(m_directory);
    }

    // Stored where its own start time puts it.
    static std::string store(int64_t start) {
        ZelvarSessionData data;
        data.start = start;
        data.end = start;
        const ZelvarSessionData::Bytes bytes = data.toBytes();
        fs::create_directories(ZelvarSession::getDirPath(static_cast<long>(start)));
        const std::string path = ZelvarSession::getFilePath(static_cast<long>(start));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the caller loads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

private:
    fs::path m_previous;
    fs::path m_directory;
};

TEST_F(SessionSummaryBoundsTest, StartTimesBeyondMillisecondsAreRefused) {
    struct Case {
        int64_t start;
        bool loads;
    } cases[] = {
        {1700000000, true},   {kLatest, true},       {-kLatest, true},
        {kLatest + 1, false}, {-kLatest - 1, false}, {0x5256789ABCDEF012, false},
        {INT64_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ZelvarSession session;
        EXPECT_EQ(session.load(store(c.start), ZelvarSessionData::kFileSize), c.loads);
    }
    ZelvarSessionManager::initialize();
    int listed = 0;
    ZelvarSessionManager::forEachSession([&listed](const ZelvarSessionData& session) {
        EXPECT_LE(session.start, kLatest);
        EXPECT_GE(session.start, -kLatest);
        ++listed;
    });
    // Of the seven starts stored above, just 1700000000, kLatest and -kLatest qualify.
    EXPECT_EQ(listed, 3);
    // Must come before the second initialize, which would otherwise find the same files again.
    fs::remove_all(ZelvarSession::kSessionsDirectory);
    ZelvarSessionManager::initialize(); // an empty list for the tests after this one
}

} // namespace

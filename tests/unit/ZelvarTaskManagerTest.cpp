/*
 * Drives the task registry by hand, moving a fake clock and checking which tasks run and what wait
 * a pass returns. The registry is reached through static calls and outlives a single test, so the
 * fixture notes the identifiers it hands out and removes those entries afterwards. Tests put
 * LoggingTask objects on the stack, add them, and call runAt, which sets the clock to an offset
 * from kStart before the pass. Due times from nextDueMillis are absolute clock values, while run
 * returns a wait relative to the pass.
 */
#include "tasks/ZelvarTaskManager.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The largest signed 64-bit value, which a pass returns when no entry is registered.
constexpr uint64_t kEmptyWait = 9223372036854775807ull;
// Well above zero, so that a test can set the clock back by 1000 without wrapping the unsigned
// time.
constexpr uint64_t kStart = 5000000;

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

class LoggingTask : public ZelvarTask {
public:
    LoggingTask(uint64_t period, std::vector<std::string>* log = nullptr, std::string name = {})
        : period(period), log(log), name(std::move(name)) {}

    uint64_t periodMillis() const override { return period; }
    void run() override {
        ++runs;
        if (log)
            log->push_back(name);
        // Moves the clock in the middle of a pass, which lets a test tell the start of the pass
        // from its end.
        g_now += runCostMillis;
        // The change comes after the run, so it only shows if the manager asks for the period
        // again. Zero keeps the current one.
        period = nextPeriod ? nextPeriod : period;
    }

    uint64_t period;
    std::vector<std::string>* log;
    std::string name;
    int runs = 0;
    uint64_t runCostMillis = 0; // how far the clock moves while the task works
    uint64_t nextPeriod = 0;
};

class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = kStart;
        Platform::setTestClock(drivenNow, noSleep);
    }
    // Tasks local to the test body are already destroyed here, so entries are removed by
    // identifier alone. Some may have been removed by the test itself, which changes nothing. The
    // real clock comes back last.
    void TearDown() override {
        for (int id : m_ids)
            ZelvarTaskManager::remove(id);
        Platform::setTestClock(nullptr, nullptr);
    }
    int add(ZelvarTask* task, int level = 0) {
        const int id = ZelvarTaskManager::add(task, level);
        m_ids.push_back(id);
        return id;
    }
    uint64_t runAt(uint64_t offset, int level = 0) {
        g_now = kStart + offset;
        return ZelvarTaskManager::run(level);
    }

    std::vector<int> m_ids;
};

TEST_F(TaskManagerTest, ATaskAskedForSoonRunsInTheNextPassAndKeepsItsPeriodFromThere) {
    LoggingTask slow(2000);
    LoggingTask fast(10);
    const int id = add(&slow);
    add(&fast);
    EXPECT_EQ(ZelvarTaskManager::nextDueMillis(), kStart + 10);
    ZelvarTaskManager::runSoon(id);
    EXPECT_EQ(ZelvarTaskManager::nextDueMillis(), 0u);
    // The slow task runs at 3 and is due again at 2003. The fast one is still due at 10, hence a
    // wait of 7.
    EXPECT_EQ(runAt(3), 7u);
    EXPECT_EQ(slow.runs, 1);
    EXPECT_EQ(fast.runs, 0);
    runAt(1000);
    EXPECT_EQ(slow.runs, 1);
    runAt(2003);
    EXPECT_EQ(slow.runs, 2);
    ZelvarTaskManager::runSoon(-5); // unknown: nothing
}

TEST_F(TaskManagerTest, IdentifiersCountUpAndAreNeverReused) {
    LoggingTask task(10);
    const int first = add(&task);
    const int second = add(&task);
    EXPECT_EQ(second, first + 1);
    ZelvarTaskManager::remove(second);
    // The freed number is not handed out again, so a stale identifier cannot hit a newer entry.
    EXPECT_EQ(add(&task), second + 1);
}

TEST_F(TaskManagerTest, FirstRunComesOneFullPeriodAfterAdd) {
    LoggingTask task(50);
    add(&task);
    EXPECT_EQ(runAt(0), 50u);
    EXPECT_EQ(runAt(49), 1u);
    EXPECT_EQ(task.runs, 0);
    EXPECT_EQ(runAt(50), 50u);
    EXPECT_EQ(task.runs, 1);
}

TEST_F(TaskManagerTest, DueTasksRunInRegistryOrderAndTheWaitIsToTheEarliest) {
    std::vector<std::string> log;
    LoggingTask slow(300, &log, "slow"), fast(10, &log, "fast");
    add(&slow);
    add(&fast);
    EXPECT_EQ(runAt(10), 10u);
    EXPECT_EQ(log, (std::vector<std::string>{"fast"}));
    log.clear();
    // Fast was due at 20 and runs just once for the whole gap. Its next due time is 310, well
    // before 600 for slow, so the wait is 10.
    EXPECT_EQ(runAt(300), 10u);
    EXPECT_EQ(log, (std::vector<std::string>{"slow", "fast"}));
}

TEST_F(TaskManagerTest, ALateTaskRunsOnceAndIsRescheduledFromThePassStart) {
    LoggingTask task(10);
    task.runCostMillis = 7;
    add(&task);
    EXPECT_EQ(runAt(95), 10u); // due again at 105, not at 102 or 112
    EXPECT_EQ(task.runs, 1);
    // Setting the clock to 104 also undoes the 7 milliseconds the task added, so one remains until
    // 105.
    EXPECT_EQ(runAt(104), 1u);
    EXPECT_EQ(task.runs, 1);
    runAt(105);
    EXPECT_EQ(task.runs, 2);
}

TEST_F(TaskManagerTest, ThePeriodIsReadAgainAfterEveryRun) {
    LoggingTask task(10);
    task.nextPeriod = 40;
    add(&task);
    EXPECT_EQ(runAt(10), 40u);
    EXPECT_EQ(runAt(49), 1u);
    runAt(50);
    EXPECT_EQ(task.runs, 2);
}

TEST_F(TaskManagerTest, LevelsGateRunsButNotTheWait) {
    struct Case {
        int taskLevel;
        int runLevel;
        bool runs;
    };
    // A task runs when its level is not above the level of the pass, and negative levels follow
    // the same comparison.
    const Case cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true},
                          {0, 1, true}, {-1, 0, true}, {-1, -2, false}};
    uint64_t base = 0;
    for (const Case& c : cases) {
        // Each case gets its own stretch of time. The task falls due at base + 10, so the pass at
        // base + 5 waits 5. At base + 20 a run moves the due time to base + 30.
        base += 1000;
        g_now = kStart + base;
        LoggingTask task(10);
        const int id = add(&task, c.taskLevel);
        EXPECT_EQ(runAt(base + 5, c.runLevel), 5u) << c.taskLevel << " " << c.runLevel;
        const uint64_t wait = runAt(base + 20, c.runLevel);
        EXPECT_EQ(task.runs, c.runs ? 1 : 0) << c.taskLevel << " " << c.runLevel;
        // A skipped task stays overdue, so the caller is told not to sleep.
        EXPECT_EQ(wait, c.runs ? 10u : 0u) << c.taskLevel << " " << c.runLevel;
        // The task dies at the end of this loop turn, so its entry must go first or the next pass
        // would use a dangling pointer.
        ZelvarTaskManager::remove(id);
    }
}

TEST_F(TaskManagerTest, ASkippedTaskStillShortensTheWaitOfOthers) {
    LoggingTask gated(10), open(100);
    add(&gated, 1);
    add(&open, 0);
    // Level 0 will not run the gated task, yet its due time of 10 still sets the wait: 10 - 4 = 6.
    EXPECT_EQ(runAt(4), 6u);
}

TEST_F(TaskManagerTest, RemovingUnknownOrRemovedIdentifiersChangesNothing) {
    std::vector<std::string> log;
    LoggingTask a(10, &log, "a"), b(10, &log, "b"), c(10, &log, "c");
    add(&a);
    const int idB = add(&b);
    add(&c);
    ZelvarTaskManager::remove(idB);
    ZelvarTaskManager::remove(idB);
    ZelvarTaskManager::remove(-1);
    ZelvarTaskManager::remove(idB + 1000);
    runAt(10);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

TEST_F(TaskManagerTest, TheSameTaskAddedTwiceRunsOncePerEntry) {
    LoggingTask task(10);
    add(&task);
    add(&task);
    runAt(10);
    EXPECT_EQ(task.runs, 2);
}

TEST_F(TaskManagerTest, AnEmptyRegistryAsksForTheLongestWait) {
    LoggingTask task(10);
    const int id = add(&task);
    ZelvarTaskManager::remove(id);
    EXPECT_EQ(runAt(0), kEmptyWait);
}

TEST_F(TaskManagerTest, AfterTheClockIsSetBackTasksWaitForTheirStoredDueTimes) {
    LoggingTask task(10);
    add(&task, 0);
    g_now = kStart - 1000;
    // The due time stays at kStart + 10 while the clock reads kStart - 1000, which leaves 1010 to
    // wait.
    EXPECT_EQ(ZelvarTaskManager::run(0), 1010u);
    EXPECT_EQ(task.runs, 0);
}

} // namespace

namespace {

// Another thread's news (a focus report) makes a resting task due at once.
class NewsTask : public LoggingTask {
public:
    using LoggingTask::LoggingTask;
    bool dueNow() const override { return news; }
    bool news = false;
};

TEST_F(TaskManagerTest, ATaskWithNewsRunsInTheNextPassWhateverItsPeriod) {
    NewsTask resting(1000);
    add(&resting);
    EXPECT_EQ(ZelvarTaskManager::nextDueMillis(), kStart + 1000);
    resting.news = true;
    EXPECT_EQ(ZelvarTaskManager::nextDueMillis(), 0u);
    runAt(5);
    EXPECT_EQ(resting.runs, 1);
    // The manager does not reset the flag, so the test has to. The run at 5 had already moved the
    // stored due time to 1005.
    resting.news = false;
    EXPECT_EQ(ZelvarTaskManager::nextDueMillis(), kStart + 1005);
    runAt(500);
    EXPECT_EQ(resting.runs, 1);
}

} // namespace

#include "server/LiveBudget.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t kNothingUnacknowledged = 0;

// Writes a live message and its ping at `now`; returns the ping's payload.
std::string writeLiveAndPing(LiveBudget& budget, uint64_t now) {
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, now));
    budget.liveWritten();
    EXPECT_TRUE(budget.pingDue());
    const auto ping = budget.takePing(now);
    EXPECT_TRUE(ping.has_value());
    return ping.value_or("");
}

TEST(LiveBudgetTest, AReadingWaitsUntilThePongForTheOnesBeforeItCame) {
    LiveBudget budget;
    const std::string ping = writeLiveAndPing(budget, 1000);
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 1001));
    EXPECT_FALSE(budget.pingDue()); // one ping on its way at a time
    // Another ping's answer, or one the client sent unasked, releases nothing.
    EXPECT_FALSE(budget.pong("other", 1001));
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 1002));
    EXPECT_TRUE(budget.pong(ping, 1002));
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, 1002));
    // The same answer twice counts once.
    EXPECT_FALSE(budget.pong(ping, 1002));
    const std::string next = writeLiveAndPing(budget, 1003);
    EXPECT_NE(next, ping);
}

TEST(LiveBudgetTest, AClientIsLateOnceItsPongTakesLongerThanOneThatKeepsUp) {
    LiveBudget budget;
    writeLiveAndPing(budget, 5000);
    EXPECT_FALSE(budget.late(kNothingUnacknowledged, 5000 + LiveBudget::kLateMillis - 1));
    EXPECT_TRUE(budget.late(kNothingUnacknowledged, 5000 + LiveBudget::kLateMillis));
    // Whatever the pongs say, a socket full of what it has not taken holds the readings back.
    LiveBudget fresh;
    EXPECT_FALSE(fresh.allowsLive(LiveBudget::kUnacknowledgedBytes + 1, 0));
    EXPECT_TRUE(fresh.late(LiveBudget::kUnacknowledgedBytes + 1, 0));
    EXPECT_TRUE(fresh.allowsLive(LiveBudget::kUnacknowledgedBytes, 0));
}

TEST(LiveBudgetTest, AClientThatNeverAnswersPingsIsHeldBackOnlyByItsSocket) {
    LiveBudget budget;
    writeLiveAndPing(budget, 0);
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, LiveBudget::kPongWaitMillis - 1));
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, LiveBudget::kPongWaitMillis));
    for (int i = 0; i < 5; ++i)
        budget.liveWritten();
    EXPECT_FALSE(budget.pingDue());
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, LiveBudget::kPongWaitMillis + 1));
    EXPECT_FALSE(budget.allowsLive(LiveBudget::kUnacknowledgedBytes + 1, LiveBudget::kPongWaitMillis + 1));
}

TEST(LiveBudgetTest, AClientThatAnsweredOnceStaysHeldHoweverLongItTakes) {
    LiveBudget budget;
    budget.pong(writeLiveAndPing(budget, 0), LiveBudget::kLateMillis);
    const std::string ping = writeLiveAndPing(budget, 10);
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 10 + 10 * LiveBudget::kPongWaitMillis));
    EXPECT_TRUE(budget.pong(ping, 10 + 10 * LiveBudget::kPongWaitMillis));
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, 10 + 10 * LiveBudget::kPongWaitMillis));
}

// A client that answers at once may have more on its way, so that one
// that keeps up costs few pings; one late pong brings it back to one.
TEST(LiveBudgetTest, QuickPongsLetMoreReadingsBeOnTheirWayALateOneBringsItBackToOne) {
    LiveBudget budget;
    uint64_t now = 0;
    const unsigned expected[] = {2, 4, 4};
    for (unsigned limit : expected) {
        const std::string ping = writeLiveAndPing(budget, now);
        for (unsigned i = 1; i < budget.inFlightLimit(); ++i) {
            EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, now));
            budget.liveWritten();
        }
        EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, now));
        EXPECT_TRUE(budget.pong(ping, now + 1));
        EXPECT_EQ(budget.inFlightLimit(), limit);
        // Those written after the ping are covered by the next one.
        while (auto next = budget.takePing(now + 1))
            EXPECT_TRUE(budget.pong(*next, now + 1));
        now += 100;
    }
    const std::string ping = writeLiveAndPing(budget, now);
    EXPECT_TRUE(budget.pong(ping, now + LiveBudget::kLateMillis));
    EXPECT_EQ(budget.inFlightLimit(), LiveBudget::kInFlight);
}

TEST(LiveBudgetTest, AClientWithAWindowIsHeldByWhatItSaysItTookAndNeedsNoPing) {
    LiveBudget budget;
    // Two readings written before it asked for a window count as well: the
    // client counts from its connection, as the server does.
    writeLiveAndPing(budget, 100);
    budget.setWindow(3);
    EXPECT_FALSE(budget.pingDue());
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, 101)); // the ping on its way no longer holds it
    budget.liveWritten();
    budget.liveWritten();
    EXPECT_FALSE(budget.pingDue());
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 102)); // 3 written, none taken
    EXPECT_TRUE(budget.late(kNothingUnacknowledged, 102));        // its replies go first
    // Time alone releases nothing: a window is about counts.
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 102 + 60'000));
    struct Case {
        uint64_t count;
        bool news;
        bool allows;
    };
    const Case cases[] = {
        {0, false, false}, // nothing taken yet
        {1, true, true},   // one taken: one more may go
        {1, false, true},  // the same count again
        {0, false, true},  // an older count changes nothing
        {99, true, true},  // more than was written is what was written
    };
    for (const Case& c : cases) {
        EXPECT_EQ(budget.taken(c.count), c.news) << c.count;
        EXPECT_EQ(budget.allowsLive(kNothingUnacknowledged, 200), c.allows) << c.count;
    }
    EXPECT_FALSE(budget.late(kNothingUnacknowledged, 200));
    // Taken everything: a full window may go, and no more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, 201));
        budget.liveWritten();
    }
    EXPECT_FALSE(budget.allowsLive(kNothingUnacknowledged, 201));
    EXPECT_TRUE(budget.taken(4)); // the 99 above counted as 3
    EXPECT_TRUE(budget.allowsLive(kNothingUnacknowledged, 201));
    // The socket's bound still holds.
    EXPECT_FALSE(budget.allowsLive(LiveBudget::kUnacknowledgedBytes + 1, 201));
    // Back to no window: pings hold it again.
    budget.setWindow(0);
    budget.liveWritten();
    EXPECT_TRUE(budget.pingDue());
}

} // namespace

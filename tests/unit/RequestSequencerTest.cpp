/*
 * Checks how requests of one client wait while an earlier one is still unanswered. hold marks the
 * client and gives a ticket, defer queues what arrives meanwhile, release with that ticket lifts
 * the hold, and next then hands the queue out in order. Past a byte limit the client is to be
 * paused, until takeResume says it may go on.
 */
#include "server/RequestSequencer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Makes distinct addresses to tell clients apart: 1 gives 0x1000, 2 gives 0x2000. No connection
// lies behind them, so they must not be dereferenced, and n must not be 0, which would give null.
lws* client(int n) {
    return reinterpret_cast<lws*>(static_cast<std::uintptr_t>(0x1000 * n));
}

TEST(RequestSequencerTest, RequestsBehindAHeldOneComeBackInOrderOnceItIsAnswered) {
    RequestSequencer sequencer;
    const RequestSequencer::Ticket ticket = sequencer.hold(client(1));
    EXPECT_TRUE(sequencer.isHeld(client(1)));
    EXPECT_FALSE(sequencer.isHeld(client(2)));
    EXPECT_FALSE(sequencer.defer(client(1), "a"));
    EXPECT_FALSE(sequencer.defer(client(1), "b"));
    std::string next;
    EXPECT_FALSE(sequencer.next(client(1), next)); // still held
    EXPECT_TRUE(sequencer.release(client(1), ticket));
    ASSERT_TRUE(sequencer.next(client(1), next));
    EXPECT_EQ(next, "a");
    // "a" waits for a device in turn: "b" stays behind it.
    const RequestSequencer::Ticket second = sequencer.hold(client(1));
    EXPECT_FALSE(sequencer.next(client(1), next));
    EXPECT_TRUE(sequencer.release(client(1), second));
    ASSERT_TRUE(sequencer.next(client(1), next));
    EXPECT_EQ(next, "b");
    EXPECT_FALSE(sequencer.next(client(1), next));
}

TEST(RequestSequencerTest, AnAnswerForAClosedClientReleasesNoOneElse) {
    RequestSequencer sequencer;
    const RequestSequencer::Ticket old = sequencer.hold(client(1));
    sequencer.defer(client(1), "left behind");
    sequencer.forget(client(1));
    EXPECT_FALSE(sequencer.release(client(1), old));
    // The same connection pointer, now another client's.
    sequencer.hold(client(1));
    // The new hold has a ticket of its own. The late answer's ticket must neither match it nor
    // lift it.
    EXPECT_FALSE(sequencer.release(client(1), old));
    EXPECT_TRUE(sequencer.isHeld(client(1)));
    std::string next;
    EXPECT_FALSE(sequencer.next(client(1), next));
}

TEST(RequestSequencerTest, AClientPilingUpRequestsIsPausedUntilTheyAreHandled) {
    RequestSequencer sequencer;
    const RequestSequencer::Ticket ticket = sequencer.hold(client(1));
    const std::string large(RequestSequencer::kMaxDeferredBytes / 2, 'x');
    // Two halves reach the limit at most, which does not pause yet. The next request goes past it
    // and gets true, once; the one after gets false but is queued all the same, hence four
    // handled.
    EXPECT_FALSE(sequencer.defer(client(1), large));
    EXPECT_FALSE(sequencer.defer(client(1), large));
    EXPECT_TRUE(sequencer.defer(client(1), "one more"));
    EXPECT_FALSE(sequencer.defer(client(1), "paused already"));
    sequencer.release(client(1), ticket);
    EXPECT_FALSE(sequencer.takeResume(client(1))); // its requests are still waiting
    std::string next;
    int handled = 0;
    while (sequencer.next(client(1), next))
        ++handled;
    EXPECT_EQ(handled, 4);
    EXPECT_TRUE(sequencer.takeResume(client(1)));
    EXPECT_FALSE(sequencer.takeResume(client(1)));
}

} // namespace

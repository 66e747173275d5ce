/*
 * Checks how RecentFilter merges short readings, drops old samples from its time window and works
 * out rates. A filter is built from a minimum sample duration and a window span; the two helpers
 * use minimums of 8 and 1000 with the same span of 10000. Rates are value per unit of duration.
 */
#include "common/AvgFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Filter = RecentFilter<float, float>;

Filter speedFilter() {
    return Filter(8, 10000);
}
Filter clickFilter() {
    return Filter(1000, 10000);
}

TEST(RecentFilter, EveryReadingIsZeroBeforeTheFirstSample) {
    Filter filter = clickFilter();
    filter.add(3, 999); // still pending
    EXPECT_TRUE(filter.samples().empty());
    EXPECT_EQ(filter.latest().value, 0);
    EXPECT_EQ(filter.latest().duration, 0);
    EXPECT_EQ(filter.latest().rate, 0);
    EXPECT_EQ(filter.averageRate(), 0);
    EXPECT_EQ(filter.maxRate(1000), 0);
    EXPECT_EQ(filter.maxRate(), 0);
}

TEST(RecentFilter, ShortReadingsMergeUntilTheMinimumDurationIsReached) {
    Filter filter = clickFilter();
    for (int i = 0; i < 9; ++i)
        filter.add(0.5f * (i + 1), 100);
    EXPECT_TRUE(filter.samples().empty());
    filter.add(5, 100);
    ASSERT_EQ(filter.samples().size(), 1u);
    // The loop adds 0.5 + 1.0 + ... + 4.5 = 22.5 over 900 ms; the tenth reading brings 5 and 100
    // ms, giving 27.5 over exactly 1000.
    EXPECT_FLOAT_EQ(filter.latest().value, 27.5f);
    EXPECT_FLOAT_EQ(filter.latest().duration, 1000);
    EXPECT_FLOAT_EQ(filter.latest().rate, 27.5f / 1000);
    EXPECT_FLOAT_EQ(filter.sum(), 27.5f);
    EXPECT_FLOAT_EQ(filter.remaining(), 9000);
}

TEST(RecentFilter, TheAverageWaitsForMoreThanTheMinimumDuration) {
    struct Case {
        float minDuration;
        std::vector<float> durations;
        float expected;
    };
    // In the last case 600 + 600 merge into one sample of 1200 with value 2. The 900 is short of
    // 1000, so it counts in neither the value nor the duration.
    const Case cases[] = {
        {8, {8}, 0},            // exactly the minimum is not enough
        {8, {8, 8}, 2.0f / 16}, // value 1 per reading
        {1000, {1000}, 0},      //
        {1000, {1000, 1000}, 2.0f / 2000},
        {1000, {600, 400}, 0},                // one merged sample of exactly 1000 ms
        {1000, {600, 600, 900}, 2.0f / 1200}, // the 900 stays pending
    };
    for (const Case& c : cases) {
        Filter filter(c.minDuration, 10000);
        for (float duration : c.durations)
            filter.add(1, duration);
        EXPECT_FLOAT_EQ(filter.averageRate(), c.expected) << c.minDuration << " " << c.durations.size();
    }
}

TEST(RecentFilter, OldSamplesLeaveSoThatTheWindowNeverExceedsItsSpan) {
    Filter filter = speedFilter();
    // 1000 readings of 10 ms fill the 10000 ms window exactly, so nothing has been evicted yet.
    for (int i = 0; i < 1000; ++i)
        filter.add(static_cast<float>(i % 7), 10);
    EXPECT_EQ(filter.samples().size(), 1000u);
    EXPECT_FLOAT_EQ(filter.remaining(), 0);
    for (int i = 1000; i < 1250; ++i)
        filter.add(static_cast<float>(i % 7), 10);
    EXPECT_EQ(filter.samples().size(), 1000u);
    EXPECT_FLOAT_EQ(filter.content(), 10000);
    // Of 1250 readings the last 1000 are held, so the oldest is number 250, with value 250 % 7 =
    // 5.
    EXPECT_FLOAT_EQ(filter.samples().front().value, static_cast<float>(250 % 7));
    float held = 0;
    for (const auto& sample : filter.samples())
        held += sample.value;
    EXPECT_FLOAT_EQ(filter.sum(), held);

    // A bigger reading evicts as many of the oldest as it needs room for.
    filter.add(100, 35);
    // Room for 35 ms takes four samples of 10 ms: 1000 - 4 + 1 = 997 samples, and 9960 + 35 = 9995
    // ms leaves 5.
    EXPECT_EQ(filter.samples().size(), 997u);
    EXPECT_FLOAT_EQ(filter.remaining(), 5);
}

TEST(RecentFilter, AReadingLongerThanTheWindowStaysAsItsOnlySample) {
    Filter filter = speedFilter();
    for (int i = 0; i < 20; ++i)
        filter.add(1, 10);
    filter.add(24, 12000);
    ASSERT_EQ(filter.samples().size(), 1u);
    // The window is overdrawn, 10000 - 12000 = -2000, yet the sample still counts: 24 / 12000 =
    // 0.002.
    EXPECT_FLOAT_EQ(filter.remaining(), -2000);
    EXPECT_FLOAT_EQ(filter.sum(), 24);
    EXPECT_FLOAT_EQ(filter.averageRate(), 0.002f);
    filter.add(1, 10);
    ASSERT_EQ(filter.samples().size(), 1u);
    // The next reading evicts the long sample, leaving 10000 - 10 = 9990.
    EXPECT_FLOAT_EQ(filter.remaining(), 9990);
    EXPECT_FLOAT_EQ(filter.sum(), 1);
}

TEST(RecentFilter, TheMaximumOverASpanIncludesTheSampleThatCrossesIt) {
    Filter filter = speedFilter();
    // Value times 100 over 100 ms makes each rate equal the listed value, so the rates from newest
    // to oldest are 2, 3, 1, 5.
    for (float value : {5.0f, 1.0f, 3.0f, 2.0f}) // oldest first, 100 ms each
        filter.add(value * 100, 100);
    struct Case {
        float span;
        float expected;
    };
    // A span of 100 ends with the newest sample, and 101 reaches into the one with rate 3. At 300
    // the oldest is still outside; 301 touches it and gives 5.
    const Case cases[] = {{1, 2}, {100, 2}, {101, 3}, {200, 3}, {300, 3}, {301, 5}, {100000, 5}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(filter.maxRate(c.span), c.expected) << c.span;
    EXPECT_FLOAT_EQ(filter.maxRate(), 5);
}

} // namespace

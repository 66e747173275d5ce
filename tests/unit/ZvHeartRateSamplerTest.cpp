/*
 * Tests the heart rate sampler at two levels. The static helpers and EagleAlg_Process are called
 * directly with made-up samples, and the device tests push scripted mouse replies through update.
 * One block feeds two independent results: the library's heart rate with its signal grade, and the
 * sampler's own estimate, which starts at 70 and moves only on plausible, regular beats. The
 * callback given to the constructor receives the resampled raw data, one call per 40 millisecond
 * step.
 */
#include "tasks/ZvHeartRateSampler.h"
#include "Platform.h"
#include "devices/MouseDevice.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kHeader = 4;

std::vector<uint8_t> heartRateBlock(uint32_t sample, uint8_t elapsed, uint8_t touch) {
    // The filler byte differs from the values the tests use, so a field read from a wrong offset
    // stands out.
    std::vector<uint8_t> block(ZvHeartRateSampler::kBlockSize, 0xEE);
    writeLe32(block.data() + ZvHeartRateSampler::kSampleOffset, sample);
    block[ZvHeartRateSampler::kElapsedOffset] = elapsed;
    block[ZvHeartRateSampler::kTouchOffset] = touch;
    return block;
}

// The sensor mode travels beside the block, as a field of the reply itself, so it can change while
// the block stays the same.
void queueBlock(ScriptedConnection& connection, uint8_t mode, uint32_t sample, uint8_t elapsed = 20,
                uint8_t touch = 1) {
    connection.queue(kHeader + 13, 0, mode, heartRateBlock(sample, elapsed, touch));
}

// A smooth pulse between 95000 and 105000 whose period is counted in samples. At 40 milliseconds a
// sample, a period of 15 lasts 600 milliseconds, which is 100 beats per minute.
uint32_t wave(int k, double period) {
    return static_cast<uint32_t>(100000 + 5000 * std::sin(6.283185307179586 * k / period + 0.3));
}

TEST(ZvHeartRateSampler, SensorStateCodesFollowTheTableInOrder) {
    struct Case {
        ZvHeartRateSensorMode mode;
        bool hasNewData;
        int processResult;
        bool hasSignal;
        float heartRate;
        int expected;
    };
    // The first matching rule wins. Off beats everything else, and missing new data gives 0. A
    // process result other than 0 comes next, then a missing signal, then a rate of 25 or less,
    // and what remains is valid, 3.
    const Case cases[] = {
        {HeartRateSensorMode_Off, true, 0, true, 70, 11},
        {HeartRateSensorMode_Off, false, 5, false, 0, 11},
        {HeartRateSensorMode_Auto, false, 0, true, 70, 0},
        {HeartRateSensorMode_On, true, 0, false, 70, 1},
        {HeartRateSensorMode_On, true, 0, true, 25, 2},
        {HeartRateSensorMode_On, true, 0, true, 25.5f, 3},
        {HeartRateSensorMode_Unknown, true, 2, true, 70, 4},
        {HeartRateSensorMode_On, true, 7, true, 70, 9},
        {HeartRateSensorMode_On, true, 1, true, 70, 10},
        {HeartRateSensorMode_On, true, 8, true, 70, 10},
        {HeartRateSensorMode_On, true, -1, true, 70, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvHeartRateSampler::sensorStateOf(c.mode, c.hasNewData, c.processResult, c.hasSignal,
                                                    c.heartRate),
                  c.expected)
            << int(c.mode) << " " << c.hasNewData << " " << c.processResult;
    // Results 2 to 7 map to codes 4 to 9. There is no signal and no rate here, which shows that
    // the process result is looked at before either of them.
    for (int result = 2; result <= 7; ++result)
        EXPECT_EQ(ZvHeartRateSampler::sensorStateOf(HeartRateSensorMode_On, true, result, false, 0),
                  result + 2);
}

TEST(ZvHeartRateSampler, PeriodsGiveARateOnlyWhenPlausibleAndRegular) {
    struct Case {
        std::vector<int> periods;
        bool accepted;
        double rate;
    };
    // The rate is 1500 divided by the median period, since a minute holds 1500 samples of 40
    // milliseconds: 15 gives 100, 30 gives 50. The limits lie between 11 and 15 on the fast side
    // and between 30 and 31 on the slow side.
    const Case cases[] = {
        {{15, 15, 15}, true, 100}, {{16, 14, 15, 15}, true, 100}, // sorted 14 15 15 16: the median is index 2
        {{11, 11, 11}, false, 0},                                 // 136 per minute: too fast
        {{30, 30, 30}, true, 50},  {{31, 31, 31}, false, 0},      // 48 per minute: too slow
        {{15, 15}, false, 0},                                     // too few
        {{8, 15, 25}, false, 0},                                  // too irregular
        {{2, 14, 60}, false, 0},                                  // scatter beyond the median itself
    };
    for (const Case& c : cases) {
        double rate = -1;
        EXPECT_EQ(ZvHeartRateSampler::rateFromPeriods(c.periods, rate), c.accepted) << c.periods.size();
        // What a rejected list leaves in the rate is left open on purpose of no rule here, so it
        // is compared only on success.
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(rate, c.rate);
        }
    }
}

TEST(ZvHeartRateSampler, ResamplesEachBlockTo40MillisecondSteps) {
    struct Case {
        uint8_t elapsed;
        int steps;
    };
    // The number of steps is the elapsed time divided by 40, rounded up: 41 gives 2, and 250 gives
    // 7 because 6.25 is rounded up. No elapsed time gives no sample at all.
    const Case cases[] = {{0, 0}, {1, 1}, {40, 1}, {41, 2}, {80, 2}, {250, 7}, {255, 7}};
    for (const Case& c : cases) {
        std::vector<ZvBioRawData> raw;
        ZvHeartRateSampler sampler([&](const ZvBioRawData& data) { raw.push_back(data); });
        sampler.EagleAlg_Process(123456, c.elapsed, 1);
        ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.steps)) << int(c.elapsed);
        for (const ZvBioRawData& data : raw) {
            EXPECT_EQ(data.hr, 123456u);
            EXPECT_EQ(data.dt, 40);
            EXPECT_TRUE(data.touch);
        }
    }
}

TEST(ZvHeartRateSampler, AFreshEstimatorReportsItsSeedRate) {
    ZvHeartRateSampler sampler(nullptr);
    EXPECT_DOUBLE_EQ(sampler.EagleAlg_Process(1000, 40, 1), 70.0);
}

TEST(ZvHeartRateSampler, ARegularBeatMovesTheEstimateToItsRate) {
    struct Case {
        double period; // samples
        double expected;
    };
    const Case cases[] = {{15, 100}, {20, 75}, {11, 70}}; // 136 is rejected: the seed rate stays
    for (const Case& c : cases) {
        ZvHeartRateSampler sampler(nullptr);
        double estimate = 0;
        // 500 samples are 20 seconds of signal. The comparison is exact, so by then nothing of the
        // seed rate may be left in an accepted estimate.
        for (int k = 0; k < 500; ++k)
            estimate = sampler.EagleAlg_Process(wave(k, c.period), 40, 1);
        EXPECT_DOUBLE_EQ(estimate, c.expected) << c.period;
    }
}

TEST(ZvHeartRateSampler, LostContactSilencesTheEstimateForThreeSecondsAndMore) {
    ZvHeartRateSampler sampler(nullptr);
    int k = 0;
    // Twelve seconds of good contact first, so that there is an estimate to lose.
    for (; k < 300; ++k)
        sampler.EagleAlg_Process(wave(k, 15), 40, 1);
    EXPECT_EQ(sampler.EagleAlg_Process(wave(k++, 15), 40, 0), 0.0);
    // Three seconds of samples, then 20 accepted rates before a new estimate.
    int firstEstimate = -1;
    for (int n = 1; n < 400 && firstEstimate < 0; ++n) {
        if (sampler.EagleAlg_Process(wave(k++, 15), 40, 1) != 0)
            firstEstimate = n;
    }
    // Three seconds are 75 samples, and after the first accepted rate 19 more are needed. The
    // bound of 93 allows one sample less than that sum. If no estimate ever came, firstEstimate is
    // still -1 and fails here too.
    EXPECT_GE(firstEstimate, 74 + 19);
}

class ZvHeartRateSamplerDevice : public ::testing::Test {
protected:
    ScriptedDevice<OlrenSenseMouse> mouse;
    std::vector<ZvBioRawData> raw;
    // Declared after raw, which its callback writes to, so the sampler is destroyed before the
    // vector.
    ZvHeartRateSampler sampler{[this](const ZvBioRawData& data) { raw.push_back(data); }};
};

TEST_F(ZvHeartRateSamplerDevice, ABlockFeedsTheLibraryAndTheOwnEstimator) {
    // The four bytes of the sample differ, so a wrong byte order would show. An elapsed time of 80
    // makes two raw samples.
    queueBlock(*mouse.connection, HeartRateSensorMode_Auto, 0x01020304, 80, 1);
    sampler.update(&mouse.device);
    ASSERT_EQ(mouse.connection->requests().size(), 1u);
    EXPECT_EQ(mouse.connection->requests()[0].bytes[1], 0x21);
    EXPECT_TRUE(sampler.hasNewData());
    EXPECT_EQ(sampler.getSensorState(), SensorState_Valid);
    EXPECT_FLOAT_EQ(sampler.heartRate(), 62.3f);
    EXPECT_FLOAT_EQ(sampler.signalGrade(), 0.82f);
    // The own estimator still shows its seed after two samples, while the library's rate is 62.3,
    // so the two cannot be mixed up.
    EXPECT_DOUBLE_EQ(sampler.algorithmHeartRate(), 70.0);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].hr, 0x01020304u);
    EXPECT_EQ(raw[1].dt, 40);

    sampler.clearNewData();
    EXPECT_EQ(sampler.getSensorState(), SensorState_NoData);
}

TEST_F(ZvHeartRateSamplerDevice, TheSensorModeFromTheReplyDecidesOff) {
    queueBlock(*mouse.connection, HeartRateSensorMode_Off, 1000);
    sampler.update(&mouse.device);
    EXPECT_EQ(sampler.getSensorState(), SensorState_Off);
    // A failed exchange leaves the request's zero as the mode.
    sampler.update(&mouse.device);
    // Zero is not the Off mode, and nothing has cleared the new-data flag since the first update,
    // so the state reads valid although this exchange failed.
    EXPECT_EQ(sampler.getSensorState(), SensorState_Valid);
}

TEST_F(ZvHeartRateSamplerDevice, TheHistoryGainsOneEntryPerUpdateOnceStarted) {
    // A fixed random sequence keeps the run repeatable. The cap of 5000 updates turns a history
    // that never starts into a failure instead of an endless loop.
    std::srand(1);
    int updates = 0;
    while (sampler.history().empty() && updates < 5000) {
        queueBlock(*mouse.connection, HeartRateSensorMode_On, 1000);
        sampler.update(&mouse.device);
        ++updates;
    }
    ASSERT_EQ(sampler.history().size(), 1u) << "no reading accepted in " << updates << " updates";
    for (std::size_t expected = 2; expected <= 20; ++expected) {
        // Only sizes 3, 6 and so on up to 18 get a reply. The other updates fail and must still
        // add an entry.
        if (expected % 3 == 0)
            queueBlock(*mouse.connection, HeartRateSensorMode_On, 1000);
        sampler.update(&mouse.device); // a failed read repeats the newest entry too
        EXPECT_EQ(sampler.history().size(), expected);
    }
    for (int i = 0; i < 600; ++i)
        sampler.update(&mouse.device);
    // The 600 failed updates offer more entries than fit, and the size stops at the capacity.
    EXPECT_EQ(sampler.history().size(), ZvHeartRateSampler::kHistoryCapacity);
    for (float rate : sampler.history())
        EXPECT_FLOAT_EQ(rate, 62.3f);
}

} // namespace

#include "ppg/PpgLibrary.h"
#include "PpgSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Output {
    int result = 0;
    float rate = 0;
    float grade = 0;
    bool graded = false;
};

Output process(const PpgSignal::Block& block) {
    const unsigned char motion[PXIALG_MEMS_RECORD_SIZE] = {};
    Output out;
    out.result = PxiAlg_Process(block.data(), motion);
    PxiAlg_HrGet(&out.rate);
    out.graded = PxiAlg_GetSigGrade(&out.grade) != 0;
    return out;
}

// Plays `seconds` of the signal and hands every output to `check` (with the
// time in seconds since the start of this stretch).
void play(PpgSignal& signal, double seconds, const std::function<void(double, const Output&)>& check = {}) {
    const uint64_t start = signal.now();
    while (signal.now() - start < static_cast<uint64_t>(seconds * 1000)) {
        const Output out = process(signal.next());
        if (check)
            check(static_cast<double>(signal.now() - start) / 1000.0, out);
    }
}

class PpgLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { PxiAlg_Close(); }
};

struct SteadyCase {
    double bpm;
    uint64_t pollMillis; // the bio task polls every 20 ms; a busy host reads less often
};

class PpgSteadyRateTest : public PpgLibraryTest, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(PpgSteadyRateTest, FindsTheRateAndKeepsIt) {
    const SteadyCase c = GetParam();
    PpgSignal signal(static_cast<uint64_t>(c.bpm), c.pollMillis);
    signal.sensor.bpm = c.bpm;
    double firstRate = -1;
    play(signal, 20, [&](double t, const Output& out) {
        if (out.rate > 0 && firstRate < 0)
            firstRate = t;
    });
    EXPECT_GT(firstRate, 0) << "a rate within 20 s";
    EXPECT_LT(firstRate, 12);
    double error = 0;
    int count = 0;
    play(signal, 30, [&](double, const Output& out) {
        ASSERT_EQ(out.result, PxiAlgResult_Ok);
        ASSERT_TRUE(out.graded);
        ASSERT_NEAR(out.rate, c.bpm, 3);
        EXPECT_GT(out.grade, 0.7);
        error += std::abs(out.rate - c.bpm);
        ++count;
    });
    EXPECT_LE(error / count, 1.0) << "mean absolute error";
}

INSTANTIATE_TEST_SUITE_P(Rates, PpgSteadyRateTest,
                         ::testing::Values(SteadyCase{45, 20}, SteadyCase{60, 20}, SteadyCase{72, 20},
                                           SteadyCase{90, 20}, SteadyCase{120, 20}, SteadyCase{150, 20},
                                           SteadyCase{180, 20}, SteadyCase{72, 100}, SteadyCase{120, 60}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.bpm)) + "bpm_every" +
                                    std::to_string(info.param.pollMillis) + "ms";
                         });

TEST_F(PpgLibraryTest, GathersSignalFirstWithoutRateOrGrade) {
    PpgSignal signal;
    play(signal, 2, [&](double, const Output& out) {
        EXPECT_EQ(out.result, PxiAlgResult_Ok);
        EXPECT_EQ(out.rate, 0);
        EXPECT_FALSE(out.graded);
    });
}

TEST_F(PpgLibraryTest, LosingContactDropsTheRateAtOnceAndRegainingStartsAfresh) {
    PpgSignal signal;
    signal.sensor.bpm = 80;
    play(signal, 20);
    ASSERT_NEAR(process(signal.next()).rate, 80, 3);
    signal.contact = false;
    // The sensor reports the lost contact with its next sample, 40 ms at most.
    play(signal, 0.06);
    play(signal, 5, [&](double, const Output& out) {
        EXPECT_EQ(out.result, PxiAlgResult_NoContact);
        EXPECT_EQ(out.rate, 0);
        EXPECT_FALSE(out.graded);
    });
    signal.contact = true;
    signal.sensor.bpm = 110;
    Output first;
    play(signal, 20, [&](double, const Output& out) {
        if (out.rate > 0 && first.rate == 0)
            first = out;
    });
    EXPECT_NEAR(first.rate, 110, 5) << "no trace of the rate before the loss";
}

// The conditions a person understands, each with its own code once the
// first seconds have passed.
struct ConditionCase {
    const char* name;
    std::function<void(PpgSignal&)> setUp;
    int result;
};

class PpgConditionTest : public PpgLibraryTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(PpgConditionTest, ReportsItsCodeAndNoRate) {
    PpgSignal signal(7);
    GetParam().setUp(signal);
    play(signal, 10);
    int rates = 0;
    play(signal, 20, [&](double, const Output& out) {
        EXPECT_EQ(out.result, GetParam().result);
        rates += out.rate > 0;
    });
    EXPECT_EQ(rates, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, PpgConditionTest,
    ::testing::Values(
        ConditionCase{"NoContact", [](PpgSignal& s) { s.contact = false; }, PxiAlgResult_NoContact},
        ConditionCase{"TooMuchLight", [](PpgSignal& s) { s.sensor.baseline = 2e6; }, PxiAlgResult_Saturated},
        ConditionCase{"NoLight",
                      [](PpgSignal& s) {
                          s.sensor.baseline = -50000;
                          s.sensor.wander = 0;
                      },
                      PxiAlgResult_Saturated},
        ConditionCase{"WeakPulse",
                      [](PpgSignal& s) {
                          s.sensor.amplitude = 20;
                          s.sensor.noise = 5;
                          s.sensor.wander = 0;
                      },
                      PxiAlgResult_WeakSignal},
        ConditionCase{"HeavyNoise", [](PpgSignal& s) { s.sensor.noise = 10000; }, PxiAlgResult_Noisy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PpgLibraryTest, NoiseLowersTheGrade) {
    auto meanGrade = [](double noise) {
        PxiAlg_Close();
        PpgSignal signal(3);
        signal.sensor.noise = noise;
        double sum = 0;
        int count = 0;
        play(signal, 40, [&](double t, const Output&) {
            float grade = 0;
            PxiAlg_GetSigGrade(&grade);
            if (t > 15) {
                sum += grade;
                ++count;
            }
        });
        return sum / count;
    };
    const double clean = meanGrade(150);
    const double noisy = meanGrade(3000);
    const double drowned = meanGrade(10000);
    EXPECT_GT(clean, 0.8);
    EXPECT_LT(noisy, clean - 0.2);
    EXPECT_LT(drowned, 0.3);
}

TEST_F(PpgLibraryTest, ShortMotionBurstsDoNotLoseTheRate) {
    PpgSignal signal(11);
    signal.sensor.bpm = 75;
    signal.sensor.motion = 4000;
    play(signal, 15);
    int within = 0;
    int total = 0;
    play(signal, 60, [&](double, const Output& out) {
        within += out.result == PxiAlgResult_Ok && std::abs(out.rate - 75) <= 5;
        ++total;
    });
    EXPECT_GT(within, total * 9 / 10);
}

TEST_F(PpgLibraryTest, FollowsAStepInRate) {
    PpgSignal signal(5);
    signal.sensor.bpm = 70;
    play(signal, 30);
    signal.sensor.bpm = 110;
    double followed = -1;
    play(signal, 20, [&](double t, const Output& out) {
        if (followed < 0 && std::abs(out.rate - 110) <= 5)
            followed = t;
    });
    EXPECT_GT(followed, 0);
    EXPECT_LT(followed, 10);
}

TEST_F(PpgLibraryTest, RefusesACallWithoutABlock) {
    const unsigned char motion[PXIALG_MEMS_RECORD_SIZE] = {};
    EXPECT_EQ(PxiAlg_Process(nullptr, motion), PxiAlgResult_BadCall);
    EXPECT_EQ(PxiAlg_SetMemsScale(1), 1);
    EXPECT_GT(PxiAlg_Version(), 0);
}

} // namespace

/*
 * Checks a windowed-sinc low-pass and the high-pass made from it by their outputs, their gain for
 * sines and their taps. The tests build filters through the two factories and feed them one sample
 * at a time through step(). A filter carries its past inputs from call to call, so a steady
 * reading means something only once the history holds nothing but the signal under test. The last
 * tests cover emptying that history and sizes or cut-offs with no ordinary response.
 */
#include "common/FIRFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// An order of 100 gives 101 taps with the centre at index 50. At 25 samples a second the history
// spans about four seconds.
constexpr double kRate = 25;
constexpr double kCutoff = 0.6666666666666666;
constexpr int kOrder = 100;

// Returns only the last output. With at least as many steps as taps it is the value times the sum
// of the taps; with fewer, older samples still count.
double settledOutput(FIRFilter& filter, double value, int steps) {
    double y = 0;
    for (int i = 0; i < steps; ++i)
        y = filter.step(value);
    return y;
}

// Peak output for a sine, measured after the history has filled.
double sineGain(FIRFilter& filter, double frequency) {
    double peak = 0;
    // 101 taps are full well before sample 200. The 400 samples measured last 16 s, which is 1.6
    // periods of the slowest sine used, 0.1 Hz, so a crest is seen.
    for (int i = 0; i < 600; ++i) {
        const double y = filter.step(std::sin(6.283185307179586 * frequency * i / kRate));
        if (i >= 200)
            peak = std::max(peak, std::abs(y));
    }
    return peak;
}

TEST(FIRFilter, TheLowPassHasUnityGainAtZeroAndTheHighPassNone) {
    auto low = FIRFilter::createLowPass(kRate, kCutoff, kOrder);
    auto high = FIRFilter::createHighPass(kRate, kCutoff, kOrder);
    ASSERT_EQ(low->coefficients().size(), 101u);
    ASSERT_EQ(high->coefficients().size(), 101u);
    EXPECT_NEAR(settledOutput(*low, 1.0, 101), 1.0, 1e-12);
    EXPECT_NEAR(settledOutput(*high, 1.0, 101), 0.0, 1e-12);
    // The history still holds ones from the line above, and 200 steps push them all out. The
    // tolerance is wider because rounding grows with the input.
    EXPECT_NEAR(settledOutput(*high, 123456.0, 200), 0.0, 1e-6);
}

TEST(FIRFilter, GainsSeparateAtTheCutoff) {
    struct Case {
        double frequency;
        double lowGain;
        double highGain;
        double tolerance;
    };
    // A heart beats at 0.8 to 3 Hz; breathing and drift sit well below 2/3 Hz.
    const Case cases[] = {{0.1, 1.0, 0.0, 0.05}, {2.0, 0.0, 1.0, 0.02}, {6.0, 0.0, 1.0, 0.01}};
    for (const Case& c : cases) {
        auto low = FIRFilter::createLowPass(kRate, kCutoff, kOrder);
        auto high = FIRFilter::createHighPass(kRate, kCutoff, kOrder);
        EXPECT_NEAR(sineGain(*low, c.frequency), c.lowGain, c.tolerance) << c.frequency;
        EXPECT_NEAR(sineGain(*high, c.frequency), c.highGain, c.tolerance) << c.frequency;
    }
}

TEST(FIRFilter, TheCentreTapIsIndexFiftyForBothTheSincAndTheInversion) {
    auto low = FIRFilter::createLowPass(kRate, kCutoff, kOrder);
    auto high = FIRFilter::createHighPass(kRate, kCutoff, kOrder);
    const std::vector<double>& l = low->coefficients();
    const std::vector<double>& h = high->coefficients();
    EXPECT_EQ(std::max_element(l.begin(), l.end()) - l.begin(), 50);
    EXPECT_NEAR(std::accumulate(l.begin(), l.end(), 0.0), 1.0, 1e-12);
    for (std::size_t k = 0; k < l.size(); ++k) {
        EXPECT_NEAR(l[k], l[l.size() - 1 - k], 1e-15) << k;
        // The high-pass is a unit impulse at the centre minus the low-pass, so the two sets of
        // taps add up to that impulse.
        EXPECT_DOUBLE_EQ(h[k], k == 50 ? 1.0 - l[k] : -l[k]) << k;
    }
    // The centre keeps ω / Σ, no window factor.
    const double omega = kCutoff * 6.283185307179586 / kRate;
    // Rebuilds the sum that normalises the taps. The centre is a case of its own because sin(ωi)/i
    // would divide by zero there; its limit is ω, and the window at k = 50 is 0.54 + 0.46 = 1.
    double sum = 0;
    for (int k = 0; k <= kOrder; ++k) {
        const int i = k - kOrder / 2;
        sum += i == 0 ? omega
                      : (0.54 - 0.46 * std::cos(6.283185307179586 * k / kOrder)) * std::sin(omega * i) / i;
    }
    EXPECT_DOUBLE_EQ(l[50], omega / sum);
}

TEST(FIRFilter, ClearGivesTheOutputsOfAFreshFilter) {
    auto used = FIRFilter::createHighPass(kRate, kCutoff, kOrder);
    auto fresh = FIRFilter::createHighPass(kRate, kCutoff, kOrder);
    for (int i = 0; i < 300; ++i)
        used->step(1000 + 50 * std::sin(i * 0.7));
    used->clear();
    for (int i = 0; i < 150; ++i) {
        const double x = 900 + 40 * std::cos(i * 0.3);
        EXPECT_DOUBLE_EQ(used->step(x), fresh->step(x)) << i;
    }
}

TEST(FIRFilter, DegenerateSizesStayUsable) {
    // No taps: outputs 0; inverting has no centre to lift.
    auto none = FIRFilter::createHighPass(kRate, kCutoff, -1);
    EXPECT_TRUE(none->coefficients().empty());
    EXPECT_EQ(none->step(5.0), 0.0);
    none->clear();
    EXPECT_EQ(none->step(5.0), 0.0);

    auto single = FIRFilter::createLowPass(kRate, kCutoff, 0);
    ASSERT_EQ(single->coefficients().size(), 1u);
    EXPECT_DOUBLE_EQ(single->step(7.0), 7.0);

    // A zero cut-off has taps summing to zero: they must not turn into NaN.
    auto flat = FIRFilter::createLowPass(kRate, 0.0, 10);
    // Dividing by a tap sum of zero would give NaN, which would then spread to the outputs.
    for (double h : flat->coefficients())
        EXPECT_FALSE(std::isnan(h));
    EXPECT_FALSE(std::isnan(flat->step(1.0)));
}

} // namespace

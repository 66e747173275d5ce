/*
 * Checks the filter's taps against a truncated sinc computed in place, and its output against
 * those taps. A constant input must settle at the sum of the taps, and a single one followed by
 * zeros must read the taps back in order and then leave nothing behind.
 */
#include "common/LpFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

constexpr double kPi = 3.141592653589793;

TEST(LPFilter, SkinResponseFilterTapsAreSymmetricWithoutACentre) {
    LPFilter filter(100, 2, 30);
    const auto& h = filter.coefficients();
    ASSERT_EQ(h.size(), 30u);
    // Comes to 4 * pi / 100, so omega / pi, the value of a tap at d = 0, is 0.04.
    const double omega = 2 * 2 * kPi / 100;
    for (std::size_t i = 0; i < h.size(); ++i) {
        EXPECT_DOUBLE_EQ(h[i], h[h.size() - 1 - i]) << i;
        EXPECT_NE(h[i], omega / kPi) << i;
    }
    // d runs from -14.5 to 14.5.
    EXPECT_DOUBLE_EQ(h[0], std::sin(omega * -14.5) / (-14.5 * kPi));
    EXPECT_DOUBLE_EQ(h[15], std::sin(omega * 0.5) / (0.5 * kPi));
}

TEST(LPFilter, AnOddLengthHasTheCentreTap) {
    LPFilter filter(100, 2, 5);
    EXPECT_DOUBLE_EQ(filter.coefficients()[2], 2 * 2 * kPi / 100 / kPi);
}

TEST(LPFilter, TheGainAtZeroIsTheSumOfTheUnnormalisedTaps) {
    LPFilter filter(100, 2, 30);
    double y = 0;
    // Thirty samples fill the filter's whole history, so the further equal sample below cannot
    // move the output.
    for (int i = 0; i < 30; ++i)
        y = filter.update(1.0);
    const auto& h = filter.coefficients();
    EXPECT_NEAR(y, std::accumulate(h.begin(), h.end(), 0.0), 1e-12);
    EXPECT_NEAR(y, 0.987, 0.001);
    EXPECT_NEAR(filter.update(1.0), y, 1e-12);
}

TEST(LPFilter, AnImpulseWalksThroughEveryTapOnceAndLeaves) {
    LPFilter filter(100, 2, 30);
    const auto& h = filter.coefficients();
    EXPECT_DOUBLE_EQ(filter.update(1.0), h[0]);
    for (std::size_t k = 1; k < h.size(); ++k)
        EXPECT_DOUBLE_EQ(filter.update(0.0), h[k]) << k;
    EXPECT_EQ(filter.update(0.0), 0.0);
}

} // namespace

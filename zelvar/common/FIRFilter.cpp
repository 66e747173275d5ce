/*
 * Designs FIR filters and applies them one reading at a time. createLowPass computes the taps,
 * createHighPass turns them into their complement with invert, and step then weighs the latest
 * readings with them. The history starts as zeros, so the first outputs are still settling until
 * it has filled.
 */
#include "common/FIRFilter.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

FIRFilter::FIRFilter(std::vector<double> coefficients)
    : m_coefficients(std::move(coefficients)), m_history(m_coefficients.size(), 0.0) {}

std::unique_ptr<FIRFilter> FIRFilter::createLowPass(double sampleRate, double cutoff, int n) {
    const double omega = cutoff * kTwoPi / sampleRate;
    std::vector<double> taps;
    if (n >= 0)
        taps.reserve(static_cast<std::size_t>(n) + 1);
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
        // Offset from the centre tap: with n = 4 the five taps run from -2 to 2.
        const int i = k - n / 2;
        double h;
        if (i == 0) {
            // The limit of sin(omega * i) / i at 0, where the formula itself would divide by zero.
            // It also covers n = 0, so the window below never divides by zero.
            h = omega;
        } else {
            const double window = 0.54 - 0.46 * std::cos(kTwoPi * k / n);
            h = window * std::sin(omega * i) / i;
        }
        taps.push_back(h);
        sum += h;
    }
    // Taps that cancel out (a zero cut-off) have no gain to normalise;
    // dividing by their zero sum would fill the filter with NaN.
    if (sum != 0) {
        for (double& h : taps)
            h /= sum;
    }
    return std::make_unique<FIRFilter>(std::move(taps));
}

std::unique_ptr<FIRFilter> FIRFilter::createHighPass(double sampleRate, double cutoff, int n) {
    std::unique_ptr<FIRFilter> filter = createLowPass(sampleRate, cutoff, n);
    filter->invert();
    return filter;
}

void FIRFilter::invert() {
    // A filter without taps has no centre to lift.
    if (m_coefficients.empty())
        return;
    for (double& h : m_coefficients)
        h = -h;
    // Adding 1 at the centre passes the input itself, so the result is the input minus its
    // low-pass part. The index equals n / 2, the tap where createLowPass has its offset 0.
    m_coefficients[(m_coefficients.size() - 1) / 2] += 1.0;
}

double FIRFilter::step(double x) {
    if (m_coefficients.empty())
        return 0.0;
    // One reading out and one in keeps the history as long as the taps.
    m_history.pop_front();
    m_history.push_back(x);
    double y = 0;
    for (std::size_t j = 0; j < m_coefficients.size(); ++j)
        y += m_history[j] * m_coefficients[j];
    return y;
}

void FIRFilter::clear() {
    m_history.assign(m_coefficients.size(), 0.0);
}

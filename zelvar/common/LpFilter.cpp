/*
 * Smooths a signal by weighing the last n readings with sinc taps computed once in the
 * constructor. Each update shifts one reading in and the oldest out, so both containers keep n
 * entries.
 */
#include "common/LpFilter.h"

#include <cassert>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
}

LPFilter::LPFilter(double sampleRate, double cutoff, unsigned long n)
    : m_bufferSize(n), m_coefficients(n, 0.0), m_history(n, 0.0), m_omega(cutoff * 2.0 * kPi / sampleRate) {
    for (unsigned long i = 0; i < n; ++i) {
        // Distance from the middle: n = 4 gives -1.5, -0.5, 0.5 and 1.5. Only an odd n has a tap
        // at 0, which takes the limit value.
        const double d = static_cast<double>(i) - static_cast<double>(n - 1) * 0.5;
        m_coefficients[i] = d != 0 ? std::sin(m_omega * d) / (d * kPi) : m_omega / kPi;
    }
}

double LPFilter::update(double x) {
    m_history.push_front(x);
    m_history.pop_back();
    double y = 0;
    uint64_t k = 0;
    for (; k < m_history.size() && k < m_coefficients.size(); ++k)
        y += m_history[k] * m_coefficients[k];
    const uint64_t bufferSize = m_bufferSize;
    assert(k == bufferSize);
    (void)bufferSize;
    return y;
}

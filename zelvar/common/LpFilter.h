#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// Truncated-sinc low-pass without window or normalisation; smooths the
// skin-response signal.
class LPFilter {
public:
    LPFilter(double sampleRate, double cutoff, unsigned long n);

    double update(double x);

    const std::vector<double>& coefficients() const { return m_coefficients; }

private:
    uint64_t m_bufferSize;
    std::vector<double> m_coefficients;
    std::deque<double> m_history; // newest first
    double m_omega;
};

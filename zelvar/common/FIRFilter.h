#pragma once

#include <deque>
#include <memory>
#include <vector>

// Windowed-sinc FIR filter; the heart-rate path uses its high-pass form to
// strip the slow baseline from the optical signal.
class FIRFilter {
public:
    // Hamming-windowed sinc with n + 1 taps and unity gain at 0 Hz; no taps for n < 0.
    static std::unique_ptr<FIRFilter> createLowPass(double sampleRate, double cutoff, int n);
    // The low-pass above, spectrally inverted.
    static std::unique_ptr<FIRFilter> createHighPass(double sampleRate, double cutoff, int n);

    explicit FIRFilter(std::vector<double> coefficients);

    void invert();
    double step(double x);
    void clear();

    const std::vector<double>& coefficients() const { return m_coefficients; }

private:
    std::vector<double> m_coefficients;
    std::deque<double> m_history; // oldest first, as long as m_coefficients
};

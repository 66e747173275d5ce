/*
 * Holds the latest filtered value and a flag that update() sets and the consumer clears, which
 * shows whether a value arrived in between.
 */
#pragma once

#include "common/LpFilter.h"

#include <cstddef>

class MouseDevice;

// Low-pass filtered skin response of the bio mouse, scaled to 0 ... 1.
class ZvGsrSampler {
public:
    static constexpr std::size_t kBufferCapacity = 30;
    static constexpr double kFullScale = 4095.0;

    ZvGsrSampler();

    void update(MouseDevice* device);

    bool hasValue() const { return m_hasValue; }
    // The value and the filter's state stay.
    void clearValue() { m_hasValue = false; }
    double value() const { return m_value; }

private:
    bool m_hasValue = false;
    double m_value = 0;
    LPFilter m_filter;
    unsigned short m_buffer[kBufferCapacity] = {};
    unsigned char m_count = 0;
};

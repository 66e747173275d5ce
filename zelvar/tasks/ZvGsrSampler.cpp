/*
 * Reads a block of raw values from the mouse and passes them in order through one low-pass filter
 * that persists between calls, keeping the last output.
 */
#include "tasks/ZvGsrSampler.h"

#include "devices/MouseDevice.h"

#include <algorithm>

namespace {
constexpr double kFilterRate = 100;
constexpr double kFilterCutoff = 2;
constexpr unsigned long kFilterTaps = 30;
} // namespace

ZvGsrSampler::ZvGsrSampler() : m_filter(kFilterRate, kFilterCutoff, kFilterTaps) {}

void ZvGsrSampler::update(MouseDevice* device) {
    if (!device->readGSR(m_buffer, m_count) || m_count == 0)
        return;
    // Limits the reported count to the 30 entries m_buffer holds.
    const std::size_t count = std::min<std::size_t>(m_count, kBufferCapacity);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = m_filter.update(m_buffer[i] / kFullScale);
        // The filter rings past the range on steps.
        m_value = std::clamp(x, 0.0, 1.0);
        m_hasValue = true;
    }
}

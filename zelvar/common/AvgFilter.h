#pragma once

#include <deque>

// A sliding window over readings that each cover a duration. Readings shorter
// than minDuration are merged with the following ones before they form a
// sample, so that rates are not taken over tiny spans.
template <typename Value, typename Duration> class RecentFilter {
public:
    struct Sample {
        Value value{};
        Duration duration{};
        float rate = 0;
    };

    RecentFilter(Duration minDuration, Duration window)
        : m_minDuration(minDuration), m_window(window), m_remaining(window) {}

    void add(const Value& value, const Duration& duration) {
        m_pendingValue += value;
        m_pendingDuration += duration;
        if (m_pendingDuration < m_minDuration)
            return;
        // A sample longer than the whole window is still kept, alone.
        while (m_pendingDuration > m_remaining && !m_samples.empty()) {
            m_sum -= m_samples.front().value;
            m_remaining += m_samples.front().duration;
            m_samples.pop_front();
        }
        m_pendingRate = static_cast<float>(m_pendingValue / m_pendingDuration);
        m_samples.push_back(Sample{m_pendingValue, m_pendingDuration, m_pendingRate});
        m_sum += m_pendingValue;
        m_remaining -= m_pendingDuration;
        m_pendingValue = Value{};
        m_pendingDuration = Duration{};
        m_pendingRate = 0;
    }

    // The newest sample; all zero while there is none.
    Sample latest() const { return m_samples.empty() ? Sample{} : m_samples.back(); }

    // Duration covered by the samples held.
    Duration content() const { return m_window - m_remaining; }

    float averageRate() const {
        const Duration covered = content();
        return covered > m_minDuration ? static_cast<float>(m_sum / covered) : 0.0f;
    }

    // Largest rate among the newest samples that together reach `span` (the
    // sample crossing it included).
    float maxRate(Duration span) const {
        float best = 0;
        Duration total{};
        for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it) {
            if (it->rate > best)
                best = it->rate;
            total += it->duration;
            if (total >= span)
                break;
        }
        return best;
    }

    float maxRate() const {
        float best = 0;
        for (const Sample& sample : m_samples) {
            if (sample.rate > best)
                best = sample.rate;
        }
        return best;
    }

    const std::deque<Sample>& samples() const { return m_samples; }
    Value sum() const { return m_sum; }
    Duration remaining() const { return m_remaining; }
    Duration window() const { return m_window; }
    Duration minDuration() const { return m_minDuration; }

private:
    std::deque<Sample> m_samples; // oldest first
    Duration m_minDuration;
    Duration m_window;
    // Kept incrementally, so that each reading costs constant amortised time.
    Value m_sum{};
    Duration m_remaining;
    Value m_pendingValue{};
    Duration m_pendingDuration{};
    float m_pendingRate = 0;
};

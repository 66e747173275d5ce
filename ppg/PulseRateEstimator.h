#pragma once

// Heart rate from a reflective optical (PPG) sensor: the samples are put on
// a fixed 25 Hz grid, band-passed to the pulse band by a linear-phase FIR
// (every frequency delayed alike, so the beat keeps its shape), and each beat
// is found at the steepest point of its systolic upstroke: a peak of the
// derivative above an adaptive threshold, outside a refractory period, its
// time refined below the grid step by a parabola through the three samples
// around it. The rate is the median of the recent beat intervals that
// physiology allows and that agree with their neighbours; an autocorrelation
// of the same signal cross-checks it. The signal grade combines the
// periodicity's strength, the regularity of the intervals, the consistency of
// the pulse shape from beat to beat and the pulse against the noise floor.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ppg {

class PulseRateEstimator {
public:
    enum class Status {
        Rate,       // a heart rate is known
        Acquiring,  // contact, but not enough signal yet
        NoContact,  // the sensor reports no contact
        Saturated,  // the signal sits flat at an end of its range
        WeakSignal, // the pulse is too small against the light level
        Noisy,      // no regular beat in the motion or noise
    };

    static constexpr double kGridMillis = 40; // 25 Hz
    static constexpr double kGridRate = 1000.0 / kGridMillis;

    PulseRateEstimator();

    // Forgets everything gathered.
    void reset();
    // One sample that stands `elapsedMillis` after the previous one (0: no
    // new sample), with the sensor's contact flag.
    Status process(uint32_t sample, unsigned elapsedMillis, bool contact);

    Status status() const { return m_status; }
    // Beats per minute, 0 when there is none.
    double rate() const { return m_status == Status::Rate ? m_rate : 0.0; }
    // Signal-quality index, 0 (useless) to 1 (clean); valid when hasGrade().
    double grade() const { return m_grade; }
    bool hasGrade() const { return m_hasGrade; }

    void setFastOutput(bool fast) { m_intervalsUsed = fast ? 4 : 8; }

private:
    struct Beat {
        double index; // fractional grid index of the upstroke
        double slope; // height of the derivative peak
    };

    void step(double value);
    void detectBeat();
    void acceptBeat(const Beat& beat);
    void acceptInterval(double interval, double at);
    void updateRate();
    void updateQuality();
    double medianInterval() const;
    double periodicity(double& period) const;
    double shapeConsistency() const;
    double noiseScore() const;
    bool saturated() const;
    double perfusion() const;
    void decide();

    // Grid resampling.
    bool m_started = false;
    double m_lastTime = 0;  // ms of the previous input sample
    double m_lastValue = 0; // its value
    double m_nextGrid = 0;  // ms of the next grid point

    // Filter and signal history, on the grid.
    std::vector<double> m_taps;    // band-pass
    std::vector<double> m_lowTaps; // its upper edge alone, for the noise above the band
    std::deque<double> m_input;    // last taps.size() inputs, oldest first
    std::deque<double> m_filtered; // band-passed, inverted (a beat rises)
    std::deque<double> m_residual; // what lies above the band, lined up with m_filtered
    std::deque<double> m_slope;    // derivative of m_filtered, one behind it
    uint64_t m_count = 0;          // grid samples since contact
    uint64_t m_firstIndex = 0;     // grid index of m_filtered.front()

    // Beats and intervals.
    std::deque<Beat> m_beats;
    Beat m_tentative{};
    bool m_hasTentative = false;
    std::deque<double> m_intervals;  // accepted, in grid samples, oldest first
    std::deque<double> m_intervalAt; // grid index of each interval's end
    std::deque<double> m_pending;    // rejected but mutually consistent ones
    std::size_t m_intervalsUsed = 8;

    double m_candidateRate = 0; // from the intervals, before judging the signal
    double m_rate = 0;
    double m_rateAt = -1; // grid index of the last good rate
    double m_grade = 0;
    bool m_hasGrade = false;
    double m_acfPeriod = 0;
    double m_acfStrength = 0;
    double m_regularity = 0;        // of the intervals, 0..1
    bool m_agrees = false;          // beats and autocorrelation tell the same rhythm
    double m_disagreeingSince = -1; // grid index from which they have not
    Status m_status = Status::NoContact;
};

} // namespace ppg

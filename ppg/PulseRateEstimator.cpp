#include "ppg/PulseRateEstimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ppg {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Band-pass: 101 taps (4 s) give a transition of about 0.8 Hz, enough to keep
// 45 beats a minute and lose most of the breathing in the baseline.
constexpr int kTaps = 101;
constexpr int kDelay = kTaps / 2;
constexpr double kLowCut = 0.5;
constexpr double kHighCut = 3.5;
// Above this lies noise alone: the harmonics of even a fast pulse fall below.
constexpr double kNoiseCut = 6.0;

constexpr std::size_t kHistory = 250;        // 10 s of filtered signal
constexpr std::size_t kThresholdWindow = 62; // 2.5 s of derivative
constexpr double kThresholdShare = 0.5;
constexpr double kMinRefractory = 6.25; // 250 ms
constexpr double kRefractoryShare = 0.45;

// Intervals physiology allows: 35 to 220 beats a minute.
constexpr double kMinInterval = 60000.0 / 220 / PulseRateEstimator::kGridMillis;
constexpr double kMaxInterval = 60000.0 / 35 / PulseRateEstimator::kGridMillis;
constexpr double kNeighbourTolerance = 0.2; // against the current median
constexpr std::size_t kPendingNeeded = 4;   // consistent outliers that make a new rhythm
constexpr double kPendingSpread = 1.15;
constexpr double kIntervalLifetime = 300; // 12 s: older intervals no longer count
constexpr std::size_t kMinIntervals = 4;
constexpr double kSpan = 150;    // 6 s of intervals for the median
constexpr double kFastSpan = 75; // 3 s with fast output

constexpr std::size_t kAcfWindow = 150; // 6 s
constexpr int kMinLag = 6;
constexpr int kMaxLag = 45;
constexpr double kCrossCheckTolerance = 0.15;
constexpr double kMinRhythm = 0.35; // weaker periodicity is what band-passed noise shows
constexpr double kClearRhythm = 0.5;
constexpr double kStrongRhythm = 0.7;
constexpr double kAtOddsSamples = 50; // 2 s
constexpr double kTrustedRhythm = 0.6;
constexpr double kRhythmGap = 0.05;
constexpr double kIrregular = 0.7;

constexpr uint64_t kSettleSamples = 25;   // 1 s before anything is judged
constexpr uint64_t kJudgeSamples = 75;    // 3 s before a weak signal is called weak
constexpr uint64_t kAcquireSamples = 200; // 8 s to find a rhythm before calling it noise
constexpr double kHoldSamples = 75;       // a good rate survives 3 s of bad signal
constexpr std::size_t kSaturationWindow = 50;
constexpr double kSaturatedShare = 0.3;
constexpr double kMinPerfusion = 0.001;
constexpr double kMinGrade = 0.3;
constexpr uint64_t kQualityEvery = 5;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    double m = values[mid];
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
    return m;
}

// Hamming-windowed sinc low-pass with unity gain at 0 Hz.
std::vector<double> lowPass(double cutoff) {
    std::vector<double> h(kTaps);
    const double fc = cutoff / PulseRateEstimator::kGridRate;
    for (int k = 0; k < kTaps; ++k) {
        const int i = k - kDelay;
        const double sinc = i == 0 ? 2 * fc : std::sin(2 * kPi * fc * i) / (kPi * i);
        h[static_cast<std::size_t>(k)] = sinc * (0.54 - 0.46 * std::cos(2 * kPi * k / (kTaps - 1)));
    }
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& tap : h)
        tap /= sum;
    return h;
}

double rms(const std::deque<double>& values, std::size_t last) {
    last = std::min(last, values.size());
    if (last == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = values.size() - last; i < values.size(); ++i)
        sum += values[i] * values[i];
    return std::sqrt(sum / static_cast<double>(last));
}

// Offset of a parabola's vertex through three equally spaced points, -0.5..0.5.
double vertexOffset(double a, double b, double c) {
    const double denominator = a - 2 * b + c;
    if (denominator >= 0)
        return 0;
    return std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

} // namespace

PulseRateEstimator::PulseRateEstimator() {
    const std::vector<double> high = lowPass(kHighCut);
    const std::vector<double> low = lowPass(kLowCut);
    m_taps.resize(kTaps);
    m_lowTaps = lowPass(kNoiseCut);
    for (std::size_t k = 0; k < m_taps.size(); ++k)
        m_taps[k] = high[k] - low[k];
}

void PulseRateEstimator::reset() {
    const std::size_t used = m_intervalsUsed;
    *this = PulseRateEstimator();
    m_intervalsUsed = used;
}

PulseRateEstimator::Status PulseRateEstimator::process(uint32_t sample, unsigned elapsedMillis,
                                                       bool contact) {
    if (!contact) {
        reset();
        m_status = Status::NoContact;
        return m_status;
    }
    const double value = static_cast<double>(sample);
    if (!m_started && elapsedMillis == 0)
        return m_status = Status::Acquiring; // no fresh sample yet
    if (!m_started) {
        // Contact starts the grid at this sample, whatever came before it.
        m_started = true;
        m_lastTime = 0;
        m_lastValue = value;
        m_nextGrid = kGridMillis;
        m_status = Status::Acquiring;
        step(value);
        return m_status;
    }
    if (elapsedMillis == 0)
        return m_status;
    // Linear interpolation onto the grid: the sensor's clock need not be ours.
    const double now = m_lastTime + elapsedMillis;
    bool stepped = false;
    while (m_nextGrid <= now) {
        const double share = (m_nextGrid - m_lastTime) / (now - m_lastTime);
        step(m_lastValue + (value - m_lastValue) * share);
        m_nextGrid += kGridMillis;
        stepped = true;
    }
    m_lastTime = now;
    m_lastValue = value;
    if (stepped)
        decide();
    return m_status;
}

void PulseRateEstimator::step(double value) {
    // The filter starts as if the first value had always been there, so that
    // the step onto the light level rings nowhere.
    if (m_input.empty())
        m_input.assign(m_taps.size(), value);
    else {
        m_input.pop_front();
        m_input.push_back(value);
    }
    double band = 0;
    double low = 0;
    for (std::size_t k = 0; k < m_taps.size(); ++k) {
        band += m_taps[k] * m_input[k];
        low += m_lowTaps[k] * m_input[k];
    }
    // More blood reflects less light: inverted, a beat rises.
    m_filtered.push_back(-band);
    m_residual.push_back(m_input[kDelay] - low);
    if (m_filtered.size() > kHistory) {
        m_filtered.pop_front();
        m_residual.pop_front();
        ++m_firstIndex;
    }
    const uint64_t n = m_count++;
    // Until the filter's centre reaches the first sample its output is the
    // time before contact: no beats there, and no slopes to set the threshold.
    if (n >= static_cast<uint64_t>(kDelay) && m_filtered.size() >= 3) {
        const std::size_t last = m_filtered.size() - 1;
        m_slope.push_back((m_filtered[last] - m_filtered[last - 2]) / 2); // centred at n - 1
        if (m_slope.size() > kHistory)
            m_slope.pop_front();
    }
    detectBeat();
    if (n % kQualityEvery == 0)
        updateQuality();
}

void PulseRateEstimator::detectBeat() {
    if (m_slope.size() < 3)
        return;
    const double n = static_cast<double>(m_count - 1);
    const double refractory =
        std::max(kMinRefractory, m_intervals.empty() ? 0.0 : kRefractoryShare * medianInterval());
    // A candidate becomes a beat once nothing steeper followed within the
    // refractory period: the dicrotic wave and ripples are smaller.
    if (m_hasTentative && n - 2 - m_tentative.index >= refractory) {
        acceptBeat(m_tentative);
        m_hasTentative = false;
    }
    const std::size_t last = m_slope.size() - 1;
    const double a = m_slope[last - 2];
    const double b = m_slope[last - 1];
    const double c = m_slope[last];
    if (!(b > a && b >= c && b > 0))
        return;
    const std::size_t from = m_slope.size() > kThresholdWindow ? m_slope.size() - kThresholdWindow : 0;
    const double highest =
        *std::max_element(m_slope.begin() + static_cast<std::ptrdiff_t>(from), m_slope.end());
    if (b < kThresholdShare * highest)
        return;
    const Beat candidate{n - 2 + vertexOffset(a, b, c), b};
    if (m_hasTentative && candidate.index - m_tentative.index < refractory) {
        if (candidate.slope > m_tentative.slope)
            m_tentative = candidate;
        return;
    }
    if (m_hasTentative)
        acceptBeat(m_tentative);
    m_tentative = candidate;
    m_hasTentative = true;
}

void PulseRateEstimator::acceptBeat(const Beat& beat) {
    if (!m_beats.empty())
        acceptInterval(beat.index - m_beats.back().index, beat.index);
    m_beats.push_back(beat);
    if (m_beats.size() > 16)
        m_beats.pop_front();
    while (!m_intervalAt.empty() && beat.index - m_intervalAt.front() > kIntervalLifetime) {
        m_intervalAt.pop_front();
        m_intervals.pop_front();
    }
    updateRate();
}

void PulseRateEstimator::acceptInterval(double interval, double at) {
    if (interval < kMinInterval || interval > kMaxInterval) {
        m_pending.clear();
        return;
    }
    if (m_intervals.size() < 3) {
        // Nothing to compare with yet but the autocorrelation.
        if (m_acfStrength > kStrongRhythm && std::abs(interval - m_acfPeriod) > 0.2 * m_acfPeriod)
            return;
    } else {
        const double m = medianInterval();
        if (std::abs(interval - m) > kNeighbourTolerance * m) {
            // An outlier, or the first beats of a new rhythm.
            m_pending.push_back(interval);
            if (m_pending.size() > kPendingNeeded)
                m_pending.pop_front();
            if (m_pending.size() == kPendingNeeded) {
                const auto [lo, hi] = std::minmax_element(m_pending.begin(), m_pending.end());
                const double newRhythm = (*hi + *lo) / 2;
                const bool rhythmAgrees =
                    m_acfStrength <= kClearRhythm || std::abs(newRhythm - m_acfPeriod) <= 0.2 * m_acfPeriod;
                if (*hi <= kPendingSpread * *lo && rhythmAgrees) {
                    m_intervals.assign(m_pending.begin(), m_pending.end());
                    m_intervalAt.assign(m_pending.size(), at);
                    m_pending.clear();
                }
            }
            return;
        }
    }
    m_pending.clear();
    m_intervals.push_back(interval);
    m_intervalAt.push_back(at);
    while (m_intervals.size() > 16) {
        m_intervals.pop_front();
        m_intervalAt.pop_front();
    }
}

double PulseRateEstimator::medianInterval() const {
    // The intervals of the last few seconds, and at least a few of them: a
    // breath or more at fast rates, where single beats say little.
    const double span = m_intervalsUsed <= 4 ? kFastSpan : kSpan;
    std::size_t used = std::min(m_intervalsUsed, m_intervals.size());
    while (used < m_intervals.size() &&
           m_intervalAt.back() - m_intervalAt[m_intervals.size() - used - 1] <= span)
        ++used;
    return median(
        std::vector<double>(m_intervals.end() - static_cast<std::ptrdiff_t>(used), m_intervals.end()));
}

void PulseRateEstimator::updateRate() {
    if (m_intervals.size() < kMinIntervals) {
        m_candidateRate = 0;
        return;
    }
    m_candidateRate = 60000.0 / (medianInterval() * kGridMillis);
}

double PulseRateEstimator::periodicity(double& period) const {
    const std::size_t size = std::min(kAcfWindow, m_filtered.size());
    if (size < kAcfWindow / 2)
        return 0;
    const std::size_t start = m_filtered.size() - size;
    auto at = [&](std::size_t i) { return m_filtered[start + i]; };
    std::vector<double> r(kMaxLag + 2, 0.0);
    for (int lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
        double cross = 0, e0 = 0, e1 = 0;
        for (std::size_t i = static_cast<std::size_t>(lag); i < size; ++i) {
            const double x = at(i);
            const double y = at(i - static_cast<std::size_t>(lag));
            cross += x * y;
            e0 += x * x;
            e1 += y * y;
        }
        r[static_cast<std::size_t>(lag)] = e0 > 0 && e1 > 0 ? cross / std::sqrt(e0 * e1) : 0;
    }
    double best = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        const std::size_t l = static_cast<std::size_t>(lag);
        if (r[l] > r[l - 1] && r[l] >= r[l + 1])
            best = std::max(best, r[l]);
    }
    if (best <= 0)
        return 0;
    // The shortest lag that comes close to the best: multiples of the period
    // correlate about as well as the period itself.
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        const std::size_t l = static_cast<std::size_t>(lag);
        if (r[l] > r[l - 1] && r[l] >= r[l + 1] && r[l] >= 0.8 * best) {
            period = lag + vertexOffset(r[l - 1], r[l], r[l + 1]);
            return r[l];
        }
    }
    return 0;
}

double PulseRateEstimator::shapeConsistency() const {
    if (m_intervals.size() < 2 || m_beats.size() < 3)
        return 0;
    const double m = medianInterval();
    const int before = static_cast<int>(std::lround(0.25 * m));
    const int after = static_cast<int>(std::lround(0.6 * m));
    const int length = before + after + 1;
    std::vector<std::vector<double>> segments;
    for (auto it = m_beats.rbegin(); it != m_beats.rend() && segments.size() < 6; ++it) {
        const double first = std::round(it->index) - before - static_cast<double>(m_firstIndex);
        if (first < 0 || first + length > static_cast<double>(m_filtered.size()))
            continue;
        std::vector<double> segment(m_filtered.begin() + static_cast<std::ptrdiff_t>(first),
                                    m_filtered.begin() + static_cast<std::ptrdiff_t>(first) + length);
        const double mean = std::accumulate(segment.begin(), segment.end(), 0.0) / length;
        for (double& v : segment)
            v -= mean;
        segments.push_back(std::move(segment));
    }
    if (segments.size() < 3)
        return 0;
    std::vector<double> templ(static_cast<std::size_t>(length), 0.0);
    for (const auto& segment : segments)
        for (std::size_t i = 0; i < templ.size(); ++i)
            templ[i] += segment[i] / static_cast<double>(segments.size());
    double total = 0;
    for (const auto& segment : segments) {
        double cross = 0, e0 = 0, e1 = 0;
        for (std::size_t i = 0; i < templ.size(); ++i) {
            cross += segment[i] * templ[i];
            e0 += segment[i] * segment[i];
            e1 += templ[i] * templ[i];
        }
        total += e0 > 0 && e1 > 0 ? cross / std::sqrt(e0 * e1) : 0;
    }
    return std::clamp(total / static_cast<double>(segments.size()), 0.0, 1.0);
}

double PulseRateEstimator::noiseScore() const {
    // The pulse band against the noise above 6 Hz. White noise alone gives a
    // ratio of sqrt(3 / 6.5), about 0.7: that scores 0, a ratio of 3 or more 1.
    const double noise = rms(m_residual, 100);
    const double pulse = rms(m_filtered, 100);
    if (noise <= 0)
        return pulse > 0 ? 1 : 0;
    return std::clamp((pulse / noise - 0.7) / 2.3, 0.0, 1.0);
}

void PulseRateEstimator::updateQuality() {
    double period = 0;
    m_acfStrength = std::max(0.0, periodicity(period));
    m_acfPeriod = period;
    if (m_candidateRate <= 0) {
        m_grade = 0.4 * m_acfStrength * (0.4 + 0.6 * noiseScore());
        return;
    }
    const double m = medianInterval();
    std::vector<double> deviations;
    for (double interval : m_intervals)
        deviations.push_back(std::abs(interval - m));
    const double spread = median(deviations) / m;
    const double regularity = std::clamp(1 - spread / 0.15, 0.0, 1.0);
    m_regularity = regularity;
    const double shape = shapeConsistency();
    const double noise = noiseScore();
    // The beats and the autocorrelation must tell the same rhythm; beats
    // that are regular and alike on their own outweigh an autocorrelation
    // that still remembers the rhythm before a change.
    const bool steadyBeats = m_intervals.size() >= 6 && regularity >= 0.8 && shape >= 0.8 && noise >= 0.3;
    m_agrees = steadyBeats || (m_acfStrength >= kMinRhythm &&
                               std::abs(m - m_acfPeriod) <= kCrossCheckTolerance * m_acfPeriod);
    // Rhythm and shape make the grade; noise scales it down, and so does a
    // rhythm the two views do not share.
    const double grade =
        (0.4 * m_acfStrength + 0.3 * shape + 0.3 * regularity) * (0.4 + 0.6 * noise) * (m_agrees ? 1.0 : 0.5);
    m_grade = std::clamp(grade, 0.0, 1.0);
    // Where a clear rhythm disagrees with irregular beats, these were noise
    // or missed beats: they start again, checked against the rhythm.
    // Regular beats at odds with a clear rhythm for long are extra or
    // missed beats at a steady pace (noise peaks at the refractory limit,
    // every other beat lost): they go too.
    if (m_agrees || m_acfStrength <= kClearRhythm)
        m_disagreeingSince = -1;
    else if (m_disagreeingSince < 0)
        m_disagreeingSince = static_cast<double>(m_count);
    const bool longAtOdds = m_disagreeingSince >= 0 && m_count - m_disagreeingSince >= kAtOddsSamples;
    if (!m_agrees && m_acfStrength > kClearRhythm && (regularity < 0.6 || longAtOdds)) {
        m_disagreeingSince = -1;
        m_intervals.clear();
        m_intervalAt.clear();
        m_pending.clear();
        m_candidateRate = 0;
    }
}

bool PulseRateEstimator::saturated() const {
    const std::size_t size = std::min<std::size_t>(kSaturationWindow, m_count);
    if (size < kSaturationWindow / 2)
        return false;
    const auto first = m_input.end() - static_cast<std::ptrdiff_t>(size);
    const auto [lo, hi] = std::minmax_element(first, m_input.end());
    const double low = *lo;
    const double high = *hi;
    // A live signal never repeats one exact value this often; a clipped one
    // sits on its limit.
    const auto atHigh = std::count(first, m_input.end(), high);
    const auto atLow = std::count(first, m_input.end(), low);
    const double share = static_cast<double>(std::max(atHigh, atLow)) / static_cast<double>(size);
    return share >= kSaturatedShare || high <= 0;
}

double PulseRateEstimator::perfusion() const {
    const std::size_t size = std::min<std::size_t>(75, m_filtered.size());
    if (size == 0)
        return 0;
    const auto first = m_filtered.end() - static_cast<std::ptrdiff_t>(size);
    const auto [lo, hi] = std::minmax_element(first, m_filtered.end());
    const double level =
        std::accumulate(m_input.begin(), m_input.end(), 0.0) / static_cast<double>(m_input.size());
    return level > 0 ? (*hi - *lo) / level : 0;
}

void PulseRateEstimator::decide() {
    const double n = static_cast<double>(m_count);
    if (m_count < kSettleSamples) {
        m_status = Status::Acquiring;
    } else if (saturated()) {
        m_status = Status::Saturated;
        m_rateAt = -1;
    } else if (m_count >= kJudgeSamples && perfusion() < kMinPerfusion) {
        m_status = Status::WeakSignal;
        m_rateAt = -1;
    } else if (m_candidateRate > 0 && m_grade >= kMinGrade && m_agrees && !m_intervalAt.empty() &&
               n - m_intervalAt.back() < kMaxInterval + kHoldSamples) {
        m_status = Status::Rate;
        m_rate = m_candidateRate;
        // Extra or missed beats in noise make the intervals irregular and
        // pull their median, while a clear rhythm keeps its period: past a
        // small gap, the rhythm's period gives the rate. (Motion, which
        // blurs the rhythm more than the beats, leaves the beats regular.)
        if (m_regularity < kIrregular && m_acfStrength >= kTrustedRhythm && m_acfPeriod > 0) {
            const double rhythmRate = 60000.0 / (m_acfPeriod * kGridMillis);
            if (std::abs(m_rate - rhythmRate) > kRhythmGap * rhythmRate)
                m_rate = rhythmRate;
        }
        m_rateAt = n;
    } else if (m_rateAt >= 0 && n - m_rateAt <= kHoldSamples) {
        m_status = Status::Rate; // held through a short disturbance
    } else {
        m_status = m_count < kAcquireSamples ? Status::Acquiring : Status::Noisy;
    }
    m_hasGrade = m_status == Status::Rate;
}

} // namespace ppg

#include "SensorSignals.h"

#include <algorithm>
#include <cmath>

namespace zvremu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Resting breathing, which both wanders the reflection level and speeds and
// slows the heart a little (sinus arrhythmia).
constexpr double kBreathsPerMillis = 0.25 / 1000.0;
constexpr double kBreathWander = 400.0; // counts
// A sensor that was not read for this many samples starts afresh rather than
// replaying what nobody will see.
constexpr uint64_t kCatchUpLimit = 1000;

double bump(double x, double centre, double width) {
    const double d = (x - centre) / width;
    return std::exp(-0.5 * d * d);
}

// Blood volume over one beat, 0 at diastole and about 1 at the systolic
// peak, with the dicrotic wave after the notch.
double pulseShape(double phase) {
    return bump(phase, 0.18, 0.07) + 0.45 * bump(phase, 0.45, 0.10);
}

} // namespace

double NoiseSource::uniform() {
    // 64-bit linear congruential step; the top bits are the good ones.
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(m_state >> 11) / 4503599627370496.0 - 1.0; // 2^52
}

double NoiseSource::gaussian() {
    // Sum of four uniforms in [-1, 1): variance 4/3, scaled to 1.
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += uniform();
    return sum * std::sqrt(3.0) / 2.0;
}

void PulseSensor::restart(uint64_t now) {
    m_start = now;
    m_ticksTaken = 0;
    m_ticksReported = 0;
    m_last = kDarkLevel;
}

uint32_t PulseSensor::takeSample(bool contact) {
    const double beatRate =
        std::max(0.0, bpm) / 60000.0 * (1.0 + variability * std::sin(kTwoPi * m_breathPhase));
    m_beatPhase = std::fmod(m_beatPhase + beatRate * kSampleMillis, 1.0);
    m_breathPhase = std::fmod(m_breathPhase + kBreathsPerMillis * kSampleMillis, 1.0);
    double value = 0;
    if (contact) {
        // More blood in the finger reflects less light: the pulse dips.
        value = baseline + kBreathWander * std::sin(kTwoPi * m_breathPhase) -
                amplitude * pulseShape(m_beatPhase) + noise * m_noise.gaussian();
    } else {
        value = kDarkLevel + 0.25 * noise * m_noise.gaussian();
    }
    return static_cast<uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

PulseSensor::Reading PulseSensor::read(uint64_t now, bool contact) {
    const uint64_t due = now > m_start ? (now - m_start) / kSampleMillis : 0;
    if (due > m_ticksTaken + kCatchUpLimit) {
        m_ticksTaken = due - 1;
        m_ticksReported = std::min(m_ticksReported, m_ticksTaken);
    }
    while (m_ticksTaken < due) {
        m_last = takeSample(contact);
        ++m_ticksTaken;
    }
    Reading reading;
    reading.sample = m_last;
    reading.counter = static_cast<uint8_t>(m_ticksTaken);
    if (m_ticksTaken > m_ticksReported) {
        reading.elapsed =
            static_cast<uint8_t>(std::min<uint64_t>((m_ticksTaken - m_ticksReported) * kSampleMillis, 255));
        m_ticksReported = m_ticksTaken;
    }
    return reading;
}

uint16_t SkinSensor::sampleAt(uint64_t at, bool contact) {
    // Responses long over contribute nothing any more.
    while (!m_responses.empty() && at > m_responses.front().start &&
           static_cast<double>(at - m_responses.front().start) > 10 * kDecayMillis)
        m_responses.pop_front();
    if (!contact)
        return 0;
    // A response rises and falls as the difference of two exponentials,
    // scaled so that its peak is the requested height.
    const double peakAt =
        std::log(kDecayMillis / kRiseMillis) * kRiseMillis * kDecayMillis / (kDecayMillis - kRiseMillis);
    const double peak = std::exp(-peakAt / kDecayMillis) - std::exp(-peakAt / kRiseMillis);
    double value = level + noise * m_noise.gaussian();
    for (const Response& r : m_responses) {
        if (at < r.start)
            continue;
        const double t = static_cast<double>(at - r.start);
        value += r.counts * (std::exp(-t / kDecayMillis) - std::exp(-t / kRiseMillis)) / peak;
    }
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 4095.0)));
}

void SkinSensor::respond(uint64_t at, double counts) {
    m_responses.push_back(Response{at, counts});
}

void UsageScript::clear() {
    m_steps.clear();
    m_position = 0;
}

UsageScript::Amount UsageScript::play(double millis) {
    Amount amount;
    double left = millis;
    while (!m_steps.empty()) {
        const Step& step = m_steps.front();
        const double from = m_position;
        const double to = std::min(step.millis, from + left);
        // Discrete events fall at even spacing, the last one at the step's
        // end, so a finished step has delivered exactly what it promised.
        auto eventsUpTo = [&](uint32_t count, double position) -> uint32_t {
            if (step.millis <= 0 || position >= step.millis)
                return count;
            return static_cast<uint32_t>(std::floor(count * position / step.millis));
        };
        amount.halfClicks += eventsUpTo(step.halfClicks, to) - eventsUpTo(step.halfClicks, from);
        amount.scrolls += eventsUpTo(step.scrolls, to) - eventsUpTo(step.scrolls, from);
        if (step.millis <= 0)
            amount.distance += step.distance;
        else
            amount.distance += step.distance * (to - from) / step.millis;
        amount.millis += to - from;
        left -= to - from;
        if (to >= step.millis) {
            m_steps.pop_front();
            m_position = 0;
        } else {
            m_position = to;
            break;
        }
    }
    return amount;
}

} // namespace zvremu

#include "SensorSignals.h"

#include <algorithm>
#include <cmath>

namespace zvremu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Breathing wanders the reflection level and the pulse size a little.
constexpr double kBreathWander = 400.0;   // counts
constexpr double kBreathPerfusion = 0.08; // relative
// Time constants of the slow drifts and of the motion artefacts, in ms.
constexpr double kWanderMillis = 8000;
constexpr double kPerfusionMillis = 15000;
constexpr double kArtefactMillis = 150;
constexpr double kPressureMillis = 1500;
// A sensor that was not read for this many samples starts afresh rather than
// replaying what nobody will see.
constexpr uint64_t kCatchUpLimit = 1000;

// Half of a Gaussian bump on each side of its centre, with its own width.
double skewedBump(double t, double centre, double rise, double fall) {
    const double d = (t - centre) / (t < centre ? rise : fall);
    return std::exp(-0.5 * d * d);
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

double PulseSensor::exponentialGap(double perMinute) {
    // Poisson arrivals: exponential gaps, from a uniform in (0, 1].
    const double u = 0.5 * (1.0 - m_noise.uniform());
    return -std::log(std::max(u, 1e-12)) * 60000.0 / perMinute;
}

double PulseSensor::beatShape(double sinceOnset, double length) const {
    // Blood volume over one beat, about 1 at the systolic peak; the waves
    // narrow at faster rates (as the square root of the beat length).
    const double scale = std::sqrt(length / 833.0);
    return skewedBump(sinceOnset, 170 * scale, 60 * scale, 110 * scale) +
           0.35 * skewedBump(sinceOnset, 420 * scale, 70 * scale, 110 * scale);
}

uint32_t PulseSensor::takeSample(bool contact) {
    const double dt = static_cast<double>(kSampleMillis);
    m_time += dt;
    m_breathPhase = std::fmod(m_breathPhase + std::max(0.0, breathing) / 60000.0 * dt, 1.0);
    const double breath = std::sin(kTwoPi * m_breathPhase);
    // Ornstein-Uhlenbeck drifts: slow, bounded, random.
    auto drift = [&](double& x, double sigma, double tau) {
        x += -x * dt / tau + sigma * std::sqrt(2 * dt / tau) * m_noise.gaussian();
    };
    drift(m_wander, wander, kWanderMillis);
    drift(m_perfusion, perfusionDrift, kPerfusionMillis);

    // Beats follow one another; each takes its length from the rate of the
    // moment, bent by breathing (sinus arrhythmia) and a random share.
    while (m_time >= m_beatStart + m_beatLength) {
        m_previousStart = m_beatStart;
        m_previousLength = m_beatLength;
        m_beatStart += m_beatLength;
        const double rate =
            std::max(20.0, bpm) * (1.0 + variability * breath + 0.5 * variability * m_noise.gaussian());
        m_beatLength = 60000.0 / std::max(rate, 20.0);
    }

    // Motion bursts and slips of the finger, at random times.
    if (m_nextMotion < 0)
        m_nextMotion = m_time + exponentialGap(std::max(motionBursts, 0.01));
    if (motion > 0 && m_time >= m_nextMotion) {
        m_motionUntil = m_time + 500 + 1250 * (1.0 + m_noise.uniform());
        m_pressure += motion * m_noise.uniform();
        m_nextMotion = m_motionUntil + exponentialGap(std::max(motionBursts, 0.01));
    }
    const bool moving = motion > 0 && m_time < m_motionUntil;
    drift(m_artefact, moving ? motion : 0.0, kArtefactMillis);
    m_pressure -= m_pressure * dt / kPressureMillis;
    if (m_nextDrop < 0)
        m_nextDrop = m_time + exponentialGap(std::max(contactDrops, 0.01));
    if (contactDrops > 0 && m_time >= m_nextDrop) {
        m_dropUntil = m_time + 1000 + 1500 * (1.0 + m_noise.uniform());
        m_nextDrop = m_dropUntil + exponentialGap(contactDrops);
    }
    m_lastContact = contact && m_time >= m_dropUntil;

    double value = 0;
    if (m_lastContact) {
        const double pulse = beatShape(m_time - m_beatStart, m_beatLength) +
                             beatShape(m_time - m_previousStart, m_previousLength);
        const double size = std::max(0.0, amplitude * (1.0 + kBreathPerfusion * breath + m_perfusion));
        // More blood in the finger reflects less light: the pulse dips.
        value = baseline + m_wander + kBreathWander * breath - size * pulse + m_artefact + m_pressure +
                noise * m_noise.gaussian();
    } else {
        value = kDarkLevel + 0.25 * noise * m_noise.gaussian();
    }
    return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(kFullScale)));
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
    reading.contact = m_ticksTaken > 0 ? m_lastContact : contact;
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

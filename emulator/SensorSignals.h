#pragma once

// Signals the emulated mice produce on their own clocks: the optical
// heart-rate front end, the skin-response electrode and scripted use of the
// buttons, wheel and motion sensor. Nothing here knows the wire format.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace zvremu {

// Small deterministic noise source, so that a run can be repeated exactly.
class NoiseSource {
public:
    explicit NoiseSource(uint64_t seed) : m_state(seed) {}
    // Uniform in [-1, 1).
    double uniform();
    // Roughly normal (sum of uniforms), unit standard deviation.
    double gaussian();

private:
    uint64_t m_state;
};

// Reflective optical sensor with its own 25 Hz sampling clock. A read hands
// out the newest sample and the milliseconds since the sample handed out by
// the previous read: 0 when no new sample has been taken since, a multiple of
// the sample period when some were missed (at most 255).
//
// With a finger on it the sample is the reflected light: a level that wanders
// slowly and with breathing, minus the blood volume of each beat (a systolic
// wave, the dicrotic notch and a smaller dicrotic wave, narrower at faster
// rates), whose size drifts and breathes too; beat intervals vary with
// breathing and at random; bursts of motion add swings and pressure steps;
// white noise on top; everything limited to the converter's range.
class PulseSensor {
public:
    static constexpr uint64_t kSampleMillis = 40;
    static constexpr uint32_t kDarkLevel = 2000;    // no finger: ambient leak only
    static constexpr uint32_t kFullScale = 1048575; // 20-bit converter

    struct Reading {
        uint32_t sample = 0;
        uint8_t elapsed = 0;
        uint8_t counter = 0;  // samples taken, modulo 256
        bool contact = false; // the sensor saw a finger at its newest sample
    };

    explicit PulseSensor(uint64_t seed = 0x5EED0001) : m_noise(seed) {}

    // Power-up: the sampling clock starts at `now`.
    void restart(uint64_t now);
    // Samples up to `now`, `contact` telling whether a finger covers the sensor.
    Reading read(uint64_t now, bool contact);

    double bpm = 72.0;
    double baseline = 180000.0;  // reflection level with a finger on the sensor
    double amplitude = 6000.0;   // peak-to-trough of the pulse
    double noise = 150.0;        // standard deviation of the sensor noise
    double variability = 0.02;   // beat-to-beat change of the rate with breathing; half as much at random
    double breathing = 15.0;     // breaths a minute
    double wander = 1500.0;      // standard deviation of the slow baseline drift
    double perfusionDrift = 0.1; // standard deviation of the slow relative change of the amplitude
    double motion = 0.0;         // size of the motion artefacts; 0: a still hand
    double motionBursts = 4.0;   // motion bursts a minute (0.5 to 3 s each) while motion is set
    double contactDrops = 0.0;   // times a minute the finger slips off the sensor (1 to 4 s)

private:
    // The value at the next tick of the sampling clock.
    uint32_t takeSample(bool contact);
    double beatShape(double sinceOnset, double length) const;
    double exponentialGap(double perMinute);

    uint64_t m_start = 0;
    uint64_t m_ticksTaken = 0;    // samples taken since power-up
    uint64_t m_ticksReported = 0; // tick of the sample the previous read handed out
    double m_time = 0;            // ms of the sampling clock
    double m_beatStart = 0;       // ms at which the current beat began
    double m_beatLength = 833;    // its length
    double m_previousStart = -1e9;
    double m_previousLength = 833;
    double m_breathPhase = 0; // 0..1
    double m_wander = 0;      // counts
    double m_perfusion = 0;   // relative
    double m_artefact = 0;    // motion swing, counts
    double m_pressure = 0;    // motion pressure step, decaying, counts
    double m_motionUntil = -1;
    double m_nextMotion = -1;
    double m_dropUntil = -1;
    double m_nextDrop = -1;
    bool m_lastContact = false;
    uint32_t m_last = 0;
    NoiseSource m_noise;
};

// Skin-response electrode, sampled at 50 Hz: a tonic level in 12-bit counts
// with a little noise, plus phasic responses started by the test.
class SkinSensor {
public:
    static constexpr uint64_t kSampleMillis = 20;
    static constexpr double kRiseMillis = 1500;
    static constexpr double kDecayMillis = 4000;

    // The sample taken at time `at` (ms); 0 without skin contact.
    uint16_t sampleAt(uint64_t at, bool contact);
    // A response of `counts` above the level, starting at `at`.
    void respond(uint64_t at, double counts);

    double level = 1800;
    double noise = 3;

private:
    struct Response {
        uint64_t start;
        double counts;
    };
    std::deque<Response> m_responses;
    NoiseSource m_noise{0x5EED0002};
};

// Scripted use: steps of a given length during which the mouse moves a
// distance and sees clicks and scroll steps spread evenly over the step.
class UsageScript {
public:
    struct Step {
        double millis = 0;
        double distance = 0; // mm
        uint32_t halfClicks = 0;
        uint32_t scrolls = 0;
    };
    // What a stretch of script time amounted to.
    struct Amount {
        double millis = 0;
        double distance = 0;
        uint32_t halfClicks = 0;
        uint32_t scrolls = 0;
    };

    void append(const Step& step) { m_steps.push_back(step); }
    void clear();
    bool active() const { return !m_steps.empty(); }
    std::size_t pendingSteps() const { return m_steps.size(); }

    // Plays up to `millis` of the script; the amount's millis says how much
    // of it the script covered (less when it ran out).
    Amount play(double millis);

private:
    std::deque<Step> m_steps;
    double m_position = 0; // ms into the first step
};

} // namespace zvremu

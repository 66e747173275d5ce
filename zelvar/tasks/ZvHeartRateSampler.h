#pragma once

#include "common/FIRFilter.h"
#include "devices/ZvHeartRateSensorMode.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class MouseDevice;

// Sensor state codes of the bio records.
enum ZvSensorState {
    SensorState_NoData = 0,  // no block since the last record (no contact)
    SensorState_NoGrade = 1, // data, but the library gives no signal grade
    SensorState_LowRate = 2, // graded signal with a rate of 25 or less
    SensorState_Valid = 3,   // valid PPG rate
    // 4 to 9: library result codes 2 to 7
    SensorState_ProcessFailed = 10, // any other library result
    SensorState_Off = 11,
};

// One optical sample as fed to our own estimator, at 25 Hz.
struct ZvBioRawData {
    uint32_t hr = 0; // raw optical value
    uint8_t dt = 0;  // milliseconds the sample stands for
    bool touch = false;
    uint64_t timeMillis = 0; // clock when its block was read
};

// Runs two heart-rate estimators over the optical blocks of the bio mouse:
// the PPG library, whose accepted readings fill a ten-second history, and our
// own zero-crossing estimator.
class ZvHeartRateSampler {
public:
    using RawCallback = std::function<void(const ZvBioRawData&)>;

    static constexpr uint32_t kHistoryCapacity = 500; // ten seconds at one entry per 20 ms
    static constexpr std::size_t kBlockSize = 13;
    static constexpr std::size_t kSampleOffset = 1;
    static constexpr std::size_t kElapsedOffset = 9;
    static constexpr std::size_t kTouchOffset = 11;

    static constexpr int kStepMillis = 40;              // 25 Hz
    static constexpr std::size_t kSampleCapacity = 150; // six seconds
    static constexpr std::size_t kMinSamples = 75;
    static constexpr std::size_t kCandidateCapacity = 30;
    static constexpr std::size_t kMinCandidates = 20;
    static constexpr double kInitialCandidate = 70.0;

    explicit ZvHeartRateSampler(RawCallback rawCallback);

    void update(MouseDevice* device);
    int getSensorState() const;
    // Our own estimator: beats per minute, 0 while it has none.
    double EagleAlg_Process(uint32_t sample, uint8_t elapsed, uint8_t touch);

    // The state table behind getSensorState().
    static int sensorStateOf(ZvHeartRateSensorMode mode, bool hasNewData, int processResult, bool hasSignal,
                             float heartRate);
    // Judges the periods (in samples) between rising zero crossings; true with
    // `rate` set when they give a plausible, regular enough heart rate.
    static bool rateFromPeriods(std::vector<int> periods, double& rate);

    bool hasNewData() const { return m_hasNewData; }
    void clearNewData() { m_hasNewData = false; }
    float heartRate() const { return m_heartRate; }
    float signalGrade() const { return m_signalGrade; }
    double algorithmHeartRate() const { return m_algorithmHeartRate; }
    const std::deque<float>& history() const { return m_history; }

private:
    void appendHistory(float value);

    bool m_hasNewData = false;
    unsigned char m_raw[kBlockSize] = {};
    ZvHeartRateSensorMode m_sensorMode = HeartRateSensorMode_Unknown;
    int m_processResult = 0;
    float m_heartRate = 0;
    bool m_hasSignal = false;
    float m_signalGrade = 0;
    std::deque<float> m_history; // oldest first
    uint32_t m_historyCapacity = kHistoryCapacity;
    RawCallback m_rawCallback;
    std::unique_ptr<FIRFilter> m_highPass;
    std::deque<double> m_samples;    // high-passed signal, oldest first
    std::deque<double> m_candidates; // accepted rates, oldest first
    double m_algorithmHeartRate = 0;
};

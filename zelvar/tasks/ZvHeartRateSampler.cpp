/*
 * Feeds each block read from the mouse to two independent estimators and keeps their results for
 * the getters. update() is the entry point: it unpacks the block, runs the PPG library, decides
 * whether its rate joins the history, and passes the optical sample to EagleAlg_Process(). That
 * one high-passes the signal, measures the distances between rising zero crossings, and returns
 * the median of recently accepted rates.
 */
#include "tasks/ZvHeartRateSampler.h"

#include "Platform.h"
#include "common/ByteOrder.h"
#include "devices/MouseDevice.h"
#include "ppg/PpgLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Has to agree with kStepMillis: 1000 / 40 = 25 samples per second.
constexpr double kHighPassRate = 25;
constexpr double kHighPassCutoff = 0.6666666666666666;
constexpr int kHighPassOrder = 100;
constexpr float kMinHeartRate = 25;
constexpr double kMinPlausibleRate = 50;
constexpr double kMaxPlausibleRate = 110;
constexpr double kMinQuality = 0.5;
constexpr double kRandScale = 1.0 / 2147483648.0; // 2^-31
} // namespace

// The candidates start as 30 entries of 70, so the estimate begins at 70 unless a lost touch
// clears them; it takes 15 accepted rates of 80 to move the median to 80.
ZvHeartRateSampler::ZvHeartRateSampler(RawCallback rawCallback)
    : m_rawCallback(std::move(rawCallback)),
      m_highPass(FIRFilter::createHighPass(kHighPassRate, kHighPassCutoff, kHighPassOrder)),
      m_samples(kSampleCapacity, 0.0), m_candidates(kCandidateCapacity, kInitialCandidate) {
    PxiAlg_Close();
    PxiAlg_SetMemsScale(1);
    PxiAlg_EnableFastOutput(false);
    PxiAlg_EnableAutoMode(true);
    PxiAlg_EnableMotionMode(false);
    std::srand(static_cast<unsigned int>(Platform::getTimeMillis() / 1000));
}

void ZvHeartRateSampler::appendHistory(float value) {
    if (m_history.size() >= m_historyCapacity)
        m_history.pop_front();
    m_history.push_back(value);
}

// Once the history has a first entry, every call appends exactly one, even when the read fails,
// which keeps its entries evenly spaced if the calls are.
void ZvHeartRateSampler::update(MouseDevice* device) {
    unsigned char status = 0;
    if (device->readHeartRateData(m_raw, m_sensorMode, status)) {
        const uint32_t sample = readLe32(m_raw + kSampleOffset);
        const uint8_t elapsed = m_raw[kElapsedOffset];
        const uint8_t touch = m_raw[kTouchOffset];
        m_hasNewData = true;

        const unsigned char motion[PXIALG_MEMS_RECORD_SIZE] = {};
        m_processResult = PxiAlg_Process(m_raw, motion);
        if (m_processResult == 0) {
            m_signalGrade = 0;
            PxiAlg_HrGet(&m_heartRate);
            m_hasSignal = PxiAlg_GetSigGrade(&m_signalGrade) != 0;
            // A reading joins the history with a probability of its grade
            // read as a percentage; otherwise the last one is repeated below.
            const double r = std::rand() * kRandScale;
            if (m_heartRate > kMinHeartRate && m_signalGrade > 0 && m_signalGrade > r * 100) {
                // The early return avoids a second entry from the repeat at the end.
                appendHistory(m_heartRate);
                m_algorithmHeartRate = EagleAlg_Process(sample, elapsed, touch);
                return;
            }
        } else {
            // A block the library could not use has no rate: the last one
            // would outlive a lost contact in every record.
            m_heartRate = 0;
        }
        m_algorithmHeartRate = EagleAlg_Process(sample, elapsed, touch);
    }
    if (!m_history.empty())
        appendHistory(m_history.back());
}

int ZvHeartRateSampler::sensorStateOf(ZvHeartRateSensorMode mode, bool hasNewData, int processResult,
                                      bool hasSignal, float heartRate) {
    // The order matters: a sensor that is off reports so even if older data is still flagged as
    // new.
    if (mode == HeartRateSensorMode_Off)
        return SensorState_Off;
    if (!hasNewData)
        return SensorState_NoData;
    if (processResult == 0) {
        if (!hasSignal)
            return SensorState_NoGrade;
        return heartRate > kMinHeartRate ? SensorState_Valid : SensorState_LowRate;
    }
    // Shifts the codes past the four states above: result 5 becomes state 7.
    if (processResult >= 2 && processResult <= 7)
        return processResult + 2;
    return SensorState_ProcessFailed;
}

int ZvHeartRateSampler::getSensorState() const {
    return sensorStateOf(m_sensorMode, m_hasNewData, m_processResult, m_hasSignal, m_heartRate);
}

// Example: periods 20, 21, 22 give m = 21 and 60000 / (40 * 21) = 71.4 beats per minute. The
// deviation is (1 + 0 + 1) / 2 = 1, the shorter period of 20 gives 75, and the quality is about
// 0.95, so 71.4 is accepted. The limits of 50 and 110 admit medians of 14 to 30 samples.
bool ZvHeartRateSampler::rateFromPeriods(std::vector<int> periods, double& rate) {
    if (periods.size() < 3)
        return false;
    std::sort(periods.begin(), periods.end());
    const int m = periods[periods.size() / 2];
    const double median = 60000.0 / (kStepMillis * m);
    if (median < kMinPlausibleRate || median > kMaxPlausibleRate)
        return false;
    double deviation = 0;
    for (int period : periods)
        deviation += std::abs(period - m);
    deviation /= static_cast<double>(periods.size() - 1);
    // Periods that scatter by more than their median give no shorter period
    // to compare with: without this the negative rate below would read as an
    // excellent quality.
    if (m - deviation <= 0)
        return false;
    const double shortRate = 60000.0 / ((m - deviation) * kStepMillis);
    const double quality = 1.0 - (shortRate - median) / median;
    if (std::max(0.0, quality) <= kMinQuality)
        return false;
    rate = median;
    return true;
}

double ZvHeartRateSampler::EagleAlg_Process(uint32_t sample, uint8_t elapsed, uint8_t touch) {
    // Signal from before a lost contact must not mix with what follows. Afterwards the result is 0
    // until 75 samples and 20 candidates have been gathered again.
    if (touch == 0) {
        m_samples.clear();
        m_candidates.clear();
        m_highPass->clear();
    }

    // The offset is an int so that it cannot wrap below an elapsed of 255.
    for (int offset = 0; offset < elapsed; offset += kStepMillis) {
        if (m_samples.size() >= kSampleCapacity)
            m_samples.pop_front();
        const double y = m_highPass->step(static_cast<double>(sample));
        if (m_rawCallback)
            m_rawCallback(ZvBioRawData{sample, static_cast<uint8_t>(kStepMillis), touch != 0,
                                       Platform::getTimeMillis()});
        m_samples.push_back(y);
    }

    if (m_samples.size() < kMinSamples)
        return 0;

    std::vector<int> periods;
    int lastCrossing = -1;
    for (std::size_t i = 1; i < m_samples.size(); ++i) {
        // Both comparisons are strict, so the zeros the window is filled with at the start produce
        // no crossings.
        if (m_samples[i] > 0 && m_samples[i - 1] < 0) {
            const int index = static_cast<int>(i);
            if (lastCrossing >= 0)
                periods.push_back(index - lastCrossing);
            lastCrossing = index;
        }
    }

    double rate = 0;
    if (rateFromPeriods(std::move(periods), rate)) {
        if (m_candidates.size() >= kCandidateCapacity)
            m_candidates.pop_front();
        m_candidates.push_back(rate);
    }

    if (m_candidates.size() < kMinCandidates)
        return 0;
    std::vector<double> sorted(m_candidates.begin(), m_candidates.end());
    std::sort(sorted.begin(), sorted.end());
    // With an even count this takes the upper of the two middle values.
    return sorted[sorted.size() / 2];
}

#include "ppg/PpgLibrary.h"

#include "ppg/PulseRateEstimator.h"

#include <cstdint>

// The library keeps one estimator, as the sensor it serves is one.
namespace {

constexpr int kVersion = 100; // 1.00
constexpr int kSampleOffset = 1;
constexpr int kElapsedOffset = 9;
constexpr int kContactOffset = 11;

ppg::PulseRateEstimator& estimator() {
    static ppg::PulseRateEstimator instance;
    return instance;
}

uint32_t readLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int resultOf(ppg::PulseRateEstimator::Status status) {
    using Status = ppg::PulseRateEstimator::Status;
    switch (status) {
    case Status::Rate:
    case Status::Acquiring:
        return PxiAlgResult_Ok;
    case Status::NoContact:
        return PxiAlgResult_NoContact;
    case Status::Saturated:
        return PxiAlgResult_Saturated;
    case Status::WeakSignal:
        return PxiAlgResult_WeakSignal;
    case Status::Noisy:
        return PxiAlgResult_Noisy;
    }
    return PxiAlgResult_BadCall;
}

} // namespace

extern "C" {

void PxiAlg_Close(void) {
    estimator().reset();
}

int PxiAlg_SetMemsScale(int) {
    return 1;
}

void PxiAlg_EnableFastOutput(bool enable) {
    estimator().setFastOutput(enable);
}

// Auto mode is the only one: the estimator always finds the rate itself.
void PxiAlg_EnableAutoMode(bool) {}

// Motion is judged from the optical signal alone; the mouse has no
// accelerometer worth the name, and its motion record arrives zeroed.
void PxiAlg_EnableMotionMode(bool) {}

int PxiAlg_Process(const unsigned char* ppgBlock, const unsigned char*) {
    if (ppgBlock == nullptr)
        return PxiAlgResult_BadCall;
    return resultOf(estimator().process(readLe32(ppgBlock + kSampleOffset), ppgBlock[kElapsedOffset],
                                        ppgBlock[kContactOffset] != 0));
}

void PxiAlg_HrGet(float* heartRate) {
    if (heartRate)
        *heartRate = static_cast<float>(estimator().rate());
}

int PxiAlg_GetSigGrade(float* grade) {
    if (grade)
        *grade = static_cast<float>(estimator().grade());
    return estimator().hasGrade() ? 1 : 0;
}

int PxiAlg_Version(void) {
    return kVersion;
}
}

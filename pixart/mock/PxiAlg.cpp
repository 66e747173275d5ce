#include "ppg/PpgLibrary.h"

// Fixed answers: a steady 62.3 beats per minute with a grade of 0.82, so that
// everything downstream of the library can be exercised without a sensor.
namespace {
constexpr float kHeartRate = 62.3f;
constexpr float kSignalGrade = 0.82f;
} // namespace

extern "C" {

void PxiAlg_Close(void) {}

int PxiAlg_SetMemsScale(int) {
    return 1;
}

void PxiAlg_EnableFastOutput(bool) {}

void PxiAlg_EnableAutoMode(bool) {}

void PxiAlg_EnableMotionMode(bool) {}

int PxiAlg_Process(const unsigned char*, const unsigned char*) {
    return 0;
}

void PxiAlg_HrGet(float* heartRate) {
    if (heartRate)
        *heartRate = kHeartRate;
}

int PxiAlg_GetSigGrade(float* grade) {
    if (grade)
        *grade = kSignalGrade;
    return 1;
}

int PxiAlg_Version(void) {
    return 0;
}
}

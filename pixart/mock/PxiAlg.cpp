#include "pixart/mock/PxiAlgAnswers.h"
#include "ppg/PpgLibrary.h"

#include <vector>

// Fixed answers: a steady 62.3 beats per minute with a grade of 0.82, so that
// everything downstream of the library can be exercised without a sensor;
// or the answers a test gave (PxiAlgAnswers.h).
namespace {
constexpr float kHeartRate = 62.3f;
constexpr float kSignalGrade = 0.82f;
constexpr PxiAlgAnswer kFixed{0, kHeartRate, 1, kSignalGrade};

std::vector<PxiAlgAnswer> g_answers;
std::size_t g_next = 0;
PxiAlgAnswer g_current = kFixed;
} // namespace

void PxiAlgMock_SetAnswers(const PxiAlgAnswer* answers, std::size_t count) {
    g_answers.assign(answers, answers + count);
    g_next = 0;
    g_current = kFixed;
}

extern "C" {

void PxiAlg_Close(void) {}

int PxiAlg_SetMemsScale(int) {
    return 1;
}

void PxiAlg_EnableFastOutput(bool) {}

void PxiAlg_EnableAutoMode(bool) {}

void PxiAlg_EnableMotionMode(bool) {}

int PxiAlg_Process(const unsigned char*, const unsigned char*) {
    g_current = g_next < g_answers.size() ? g_answers[g_next++] : kFixed;
    return g_current.result;
}

void PxiAlg_HrGet(float* heartRate) {
    if (heartRate)
        *heartRate = g_current.heartRate;
}

int PxiAlg_GetSigGrade(float* grade) {
    if (grade)
        *grade = g_current.grade;
    return g_current.hasGrade;
}

int PxiAlg_Version(void) {
    return 0;
}
}

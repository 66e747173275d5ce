#pragma once

// The PPG heart-rate library's C interface. zvr links our own estimator
// (ppg/PpgLibrary.cpp); the tests that need fixed answers link the mock in
// pixart/mock, which has the same functions.
//
// Result codes of PxiAlg_Process:
//   0  processed. With a heart rate: PxiAlg_HrGet gives it (beats per
//      minute) and PxiAlg_GetSigGrade its signal grade. Still gathering
//      signal after contact (the first seconds, or while beats are being
//      found again): PxiAlg_HrGet gives 0 and PxiAlg_GetSigGrade returns 0.
//   1  bad call: no optical block.
//   3  no contact: the block's contact flag is 0. Everything gathered so far
//      is dropped at once, so no rate outlives the contact.
//   4  saturated: the optical signal sits flat at the top or the bottom of
//      its range (too much light, or none).
//   5  signal too weak: the pulse swings by less than 0.1 % of the light
//      level (a finger barely touching, poor perfusion).
//   6  too much motion or noise: contact and light are fine but no regular
//      beat can be told from the disturbance.
// Codes 2 and 7 are not used.

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Size of the optical block handed to PxiAlg_Process and of its motion record.
#define PXIALG_PPG_BLOCK_SIZE 13
#define PXIALG_MEMS_RECORD_SIZE 12

enum PxiAlgResult {
    PxiAlgResult_Ok = 0,
    PxiAlgResult_BadCall = 1,
    PxiAlgResult_NoContact = 3,
    PxiAlgResult_Saturated = 4,
    PxiAlgResult_WeakSignal = 5,
    PxiAlgResult_Noisy = 6,
};

// Drops everything gathered: the next block starts afresh.
void PxiAlg_Close(void);
// Accepted for compatibility; the motion record is not used (returns 1).
int PxiAlg_SetMemsScale(int scale);
// Fast output: the rate follows the last four beat intervals instead of eight.
void PxiAlg_EnableFastOutput(bool enable);
void PxiAlg_EnableAutoMode(bool enable);
void PxiAlg_EnableMotionMode(bool enable);
// One optical block (bytes 1-4 the sample, little-endian; byte 9 the
// milliseconds since the previous sample; byte 11 the contact flag) and one
// motion record; a result code above.
int PxiAlg_Process(const unsigned char* ppgBlock, const unsigned char* memsRecord);
// The heart rate in beats per minute of the last processed block, 0 for none.
void PxiAlg_HrGet(float* heartRate);
// Non-zero when a signal grade (0 to 1) is available, which is then stored.
int PxiAlg_GetSigGrade(float* grade);
int PxiAlg_Version(void);

#ifdef __cplusplus
}
#endif

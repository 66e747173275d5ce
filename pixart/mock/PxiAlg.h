#pragma once

// The PPG heart-rate algorithm library's interface. The build links our own
// mock (PxiAlg.cpp), which answers with fixed values; a real library with
// these functions may replace it.

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Size of the optical block handed to PxiAlg_Process and of its motion record.
#define PXIALG_PPG_BLOCK_SIZE 13
#define PXIALG_MEMS_RECORD_SIZE 12

void PxiAlg_Close(void);
int PxiAlg_SetMemsScale(int scale);
void PxiAlg_EnableFastOutput(bool enable);
void PxiAlg_EnableAutoMode(bool enable);
void PxiAlg_EnableMotionMode(bool enable);
// One optical block and one motion record; 0 on success, an error code otherwise.
int PxiAlg_Process(const unsigned char* ppgBlock, const unsigned char* memsRecord);
// The heart rate in beats per minute of the last processed block.
void PxiAlg_HrGet(float* heartRate);
// Non-zero when a signal grade is available, which is then stored.
int PxiAlg_GetSigGrade(float* grade);
int PxiAlg_Version(void);

#ifdef __cplusplus
}
#endif

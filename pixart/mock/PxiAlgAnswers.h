#pragma once

#include <cstddef>

// Tests of what lies downstream of the library: the mock takes its answers
// from a table, one row per processed block, instead of its fixed ones, which
// come back once the table is used up or cleared (nullptr, 0).
struct PxiAlgAnswer {
    int result;      // of PxiAlg_Process
    float heartRate; // of PxiAlg_HrGet
    int hasGrade;    // of PxiAlg_GetSigGrade
    float grade;
};

void PxiAlgMock_SetAnswers(const PxiAlgAnswer* answers, std::size_t count);

#pragma once

#include "tasks/DeviceBioDataTask.h"

#include <cstdint>
#include <string>
#include <utility>

// Turns the bio records into the heart-rate state shown to the user, keeping
// the last rate on display for a grace period after the finger is lost.
class HeartRateStateMachine {
public:
    enum State {
        State_Off = 0,
        State_Idle = 1,
        State_Preparing = 2,
        State_Active = 3,
        State_RecoveringIdle = 4,
        State_RecoveringPreparing = 5,
    };

    static constexpr const char* states[] = {
        "off", "idle", "preparing", "active", "recovering_idle", "recovering_preparing"};

    static constexpr uint64_t kIdleGraceMillis = 20000;
    static constexpr uint64_t kPreparingGraceMillis = 18000;

    HeartRateStateMachine() = default;

    // The state name and the heart rate to display.
    std::pair<std::string, float> run(const DeviceBioDataTask::Data& data);

    int state() const { return m_state; }
    float heartRate() const { return m_heartRate; }

private:
    void processStateChange(const DeviceBioDataTask::Data& data);

    int m_state = State_Idle;
    float m_heartRate = 0;
    // No record seen yet. Starting from "off" instead would hide a sensor
    // that is off from the very first record: no change, so no transition.
    static constexpr int kNoSensorState = -1;

    int m_lastSensorState = kNoSensorState;
    bool m_lastHasAlgorithmRate = false;
    bool m_graded = false; // the library graded a reading since the contact began
    int m_timer = 0;       // 0, or the recovering state that armed the grace timer
    uint64_t m_deadline = 0;
};

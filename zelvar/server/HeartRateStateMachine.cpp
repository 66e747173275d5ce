#include "server/HeartRateStateMachine.h"

#include "Platform.h"
#include "ppg/PpgLibrary.h"

namespace {
bool isContactWithoutPpgRate(int sensorState) {
    return sensorState == SensorState_NoGrade || sensorState == SensorState_LowRate;
}

// The sensor state of a library result code other than 0.
constexpr int stateOfResult(int result) {
    return result + 2;
}

// The library's plain conditions read as the inputs they amount to: no
// contact is a lost contact, and a saturated, weak or noisy signal is contact
// without a PPG rate. Left as "no transition", a library that reports them
// would keep a stale rate displayed as active for as long as they last.
int effectiveState(int sensorState) {
    switch (sensorState) {
    case stateOfResult(PxiAlgResult_NoContact):
        return SensorState_NoData;
    case stateOfResult(PxiAlgResult_Saturated):
    case stateOfResult(PxiAlgResult_WeakSignal):
    case stateOfResult(PxiAlgResult_Noisy):
        return SensorState_NoGrade;
    default:
        return sensorState;
    }
}
} // namespace

std::pair<std::string, float> HeartRateStateMachine::run(const DeviceBioDataTask::Data& data) {
    const uint64_t now = Platform::getTimeMillis();
    const int s = effectiveState(data.sensorState);
    const bool hasRate = data.algorithmHeartRate > 0;
    if (s == SensorState_LowRate || s == SensorState_Valid)
        m_graded = true;
    // Our own estimate starts from a made-up rate; it is shown only once the
    // library has graded a reading of this contact.
    const bool ownRateCounts = hasRate && m_graded;

    if (isContactWithoutPpgRate(s) && ownRateCounts)
        m_heartRate = static_cast<float>(data.algorithmHeartRate);
    else if (s == SensorState_Valid)
        m_heartRate = data.heartRate;

    if (s != m_lastSensorState || hasRate != m_lastHasAlgorithmRate) {
        processStateChange(data);
        m_lastSensorState = s;
        m_lastHasAlgorithmRate = hasRate;
    } else if (m_timer != 0 && now >= m_deadline) {
        m_timer = 0;
        m_heartRate = 0;
        m_state = s == SensorState_NoGrade ? State_Preparing : State_Idle;
    }
    if (m_state == State_Preparing && isContactWithoutPpgRate(s) && ownRateCounts)
        m_state = State_Active;
    // The contact is over: the next one needs a graded reading of its own.
    if ((s == SensorState_NoData || s == SensorState_Off) && (m_state == State_Idle || m_state == State_Off))
        m_graded = false;
    return {states[m_state], m_heartRate};
}

void HeartRateStateMachine::processStateChange(const DeviceBioDataTask::Data& data) {
    const int s = effectiveState(data.sensorState);
    const bool hasRate = data.algorithmHeartRate > 0;

    // With contact but no PPG rate, our own estimate alone decides.
    if (hasRate != m_lastHasAlgorithmRate && isContactWithoutPpgRate(s)) {
        if (hasRate && m_graded) {
            m_state = State_Active;
        } else if (hasRate) {
            // Contact, but no measured rate yet.
            if (m_state == State_Idle)
                m_state = State_Preparing;
        } else {
            m_state = State_Idle;
            m_heartRate = 0;
        }
        return;
    }
    if (s == m_lastSensorState)
        return;

    const uint64_t now = Platform::getTimeMillis();
    if (m_lastSensorState == SensorState_Off)
        m_state = State_Idle;

    switch (s) {
    case SensorState_NoData:
        if (m_state == State_Preparing) {
            m_state = State_Idle;
            m_heartRate = 0;
        } else if (m_state == State_Active || m_state == State_RecoveringPreparing) {
            m_state = State_RecoveringIdle;
            if (m_timer == 0) {
                m_timer = State_RecoveringIdle;
                m_deadline = now + kIdleGraceMillis;
            }
        }
        break;
    case SensorState_NoGrade:
        if (m_state == State_RecoveringIdle) {
            m_state = State_RecoveringPreparing;
            if (m_timer == State_RecoveringIdle) {
                m_timer = State_RecoveringPreparing;
                m_deadline = now + kPreparingGraceMillis;
            }
        } else if (m_state == State_Idle) {
            m_state = State_Preparing;
        }
        break;
    case SensorState_Valid:
        m_state = State_Active;
        m_timer = 0;
        break;
    case SensorState_Off:
        m_state = State_Off;
        m_heartRate = 0;
        m_timer = 0;
        break;
    default:
        // Weak signal and library errors leave the display as it is.
        break;
    }
}

#pragma once

#include "tasks/ZelvarTask.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class DeviceBase;

// Keeps the server's view of the attached devices current: opens devices
// that appeared, closes those that stopped answering, and reports selection
// changes of the running mice and the keyboard.
class DeviceConnectionTask : public ZelvarTask {
public:
    using DevicesChanged = std::function<void()>;
    using MouseChanged = std::function<void(const std::string& name, uint8_t profile, uint8_t dpi)>;
    using KeyboardChanged =
        std::function<void(const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity)>;

    // Reading the keyboard's selection takes paced reports; doing it on every
    // pass would stall the loop for the other tasks.
    static constexpr uint64_t kKeyboardCheckIntervalMillis = 1000;

    DeviceConnectionTask(DevicesChanged onDevicesChanged, MouseChanged onMouseChanged,
                         KeyboardChanged onKeyboardChanged, unsigned long periodMillis);

    using DeviceFilter = std::function<bool(DeviceBase*)>;
    using PassObserver = std::function<void(bool changedHint)>;
    using AttachedElsewhere = std::function<bool()>;

    uint64_t periodMillis() const override;
    // One pass with the hint of the device-change watch.
    void run() override;
    void runPass(bool changedHint);

    // Only the devices the filter accepts are looked after by this task.
    void setDeviceFilter(DeviceFilter filter) { m_filter = std::move(filter); }
    // Told the hint of every pass, for devices looked after elsewhere.
    void setPassObserver(PassObserver observer) { m_passObserver = std::move(observer); }
    // While no device is attached (here or, by `elsewhere`, anywhere) and
    // nothing watches for device changes, passes come every `idleMillis`:
    // each one has to look at the whole bus.
    void setIdleBackOff(unsigned long idleMillis, AttachedElsewhere elsewhere);
    // Why this task's last open of an attached device failed; empty when it
    // did not fail (or was not tried).
    std::string openFailure(DeviceBase* device) const {
        auto found = m_failedOpens.find(device);
        return found == m_failedOpens.end() ? std::string() : found->second;
    }
    // While `atRest` says nobody is looking, a pass comes at most every
    // `restMillis`; the owner asks for one at once when that changes.
    void setRestPeriod(unsigned long restMillis, std::function<bool()> atRest) {
        m_restPeriodMillis = restMillis;
        m_atRest = std::move(atRest);
    }

    // Compares one running device's selection with the last one seen.
    void checkForChanges(DeviceBase* device, const MouseChanged& onMouseChanged,
                         const KeyboardChanged& onKeyboardChanged);

private:
    // Opens a device that is not open; true when it opened.
    bool tryOpen(DeviceBase* device, bool changedHint);

    DevicesChanged m_onDevicesChanged;
    MouseChanged m_onMouseChanged;
    KeyboardChanged m_onKeyboardChanged;
    uint64_t m_periodMillis;
    std::map<std::string, uint8_t> m_lastMouseProfile;
    std::map<std::string, uint8_t> m_lastMouseDpi;
    int m_lastKeyboardProfile = -1;
    int m_lastKeyboardEffect = -1;
    int m_lastKeyboardIntensity = -1;
    // Attached devices whose last open failed, with what that open said: it
    // is printed once, not on every pass, until the device opens, goes away
    // or fails differently.
    std::map<DeviceBase*, std::string> m_failedOpens;
    DeviceFilter m_filter;
    PassObserver m_passObserver;
    AttachedElsewhere m_attachedElsewhere;
    unsigned long m_idlePeriodMillis = 0;
    unsigned long m_restPeriodMillis = 0;
    std::function<bool()> m_atRest;
    // The first pass comes at the usual period: devices attached at start
    // are seen as soon as before.
    bool m_passed = false;
    bool m_anyAttached = false;
    bool m_keyboardChecked = false;
    uint64_t m_lastKeyboardCheckMillis = 0;
};

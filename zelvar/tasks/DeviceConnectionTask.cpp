/*
 * Walks the device list on each pass, opening closed devices, closing those that stopped
 * responding and polling the rest for changed settings. One callback reports that the set of open
 * devices changed; the others report a mouse's or keyboard's new selection. What a pass finds also
 * feeds periodMillis, which chooses how long to wait before the next one.
 */
#include "tasks/DeviceConnectionTask.h"

#include <algorithm>
#include <cstdio>

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"

namespace {
// Keeps the low byte of each character, so ASCII names come through intact. The pointer must not
// be null.
std::string narrowName(const wchar_t* name) {
    std::string narrow;
    for (; *name != L'\0'; ++name)
        narrow += static_cast<char>(static_cast<unsigned char>(*name));
    return narrow;
}
} // namespace

DeviceConnectionTask::DeviceConnectionTask(DevicesChanged onDevicesChanged, MouseChanged onMouseChanged,
                                           KeyboardChanged onKeyboardChanged, unsigned long periodMillis)
    : m_onDevicesChanged(std::move(onDevicesChanged)), m_onMouseChanged(std::move(onMouseChanged)),
      m_onKeyboardChanged(std::move(onKeyboardChanged)), m_periodMillis(periodMillis) {}

void DeviceConnectionTask::setIdleBackOff(unsigned long idleMillis, AttachedElsewhere elsewhere) {
    m_idlePeriodMillis = idleMillis;
    m_attachedElsewhere = std::move(elsewhere);
}

uint64_t DeviceConnectionTask::periodMillis() const {
    uint64_t period = m_idlePeriodMillis;
    // The idle period applies only when it is non-zero, a pass has completed, nothing is attached
    // here or elsewhere, and the platform isn't watching for device changes. Any other case falls
    // back to the normal period.
    if (m_idlePeriodMillis == 0 || !m_passed || m_anyAttached || Platform::devicesChangeWatched() ||
        (m_attachedElsewhere && m_attachedElsewhere()))
        period = m_periodMillis;
    // Rest can lengthen the wait but never shorten it: with a period of 1000, a rest period of
    // 5000 gives 5000, while 500 leaves 1000.
    if (m_atRest && m_passed && m_atRest())
        period = std::max<uint64_t>(period, m_restPeriodMillis);
    return period;
}

void DeviceConnectionTask::run() {
    // Read once, so the observer and this pass act on the same answer.
    const bool changedHint = Platform::connectedDevicesChanged();
    // Devices looked after elsewhere share this pass's look at the bus.
    Platform::DeviceScan scan;
    if (m_passObserver)
        m_passObserver(changedHint);
    runPass(changedHint);
}

void DeviceConnectionTask::runPass(bool changedHint) {
    const uint64_t now = Platform::getTimeMillis();
    bool anyChange = false;
    bool anyAttached = false;
    // Every connection that looks for its device during this pass shares
    // one look at the bus.
    Platform::DeviceScan scan;
    DeviceList::forEach<DeviceBase*>([&](DeviceBase* device) {
        if (m_filter && !m_filter(device))
            return;
        const DeviceBase::DeviceState state = device->evaluateState();
        // A device refused in an earlier pass counts as attached although it isn't open, which
        // holds off the idle period while its open is being retried.
        anyAttached =
            anyAttached ||
            (state != DeviceBase::DeviceState_NotOpen && state != DeviceBase::DeviceState_NoConnection) ||
            m_failedOpens.count(device) != 0;
        switch (state) {
        case DeviceBase::DeviceState_NotOpen:
            if (tryOpen(device, changedHint))
                anyChange = true;
            break;
        case DeviceBase::DeviceState_NotResponding:
            // Once closed, the device can be opened again through the NotOpen case of a later
            // pass.
            if (ZelvarDeviceConnection* connection = device->connection())
                connection->close();
            anyChange = true;
            break;
        case DeviceBase::DeviceState_NormalMode:
            if (dynamic_cast<KeyboardDevice*>(device) != nullptr) {
                // The flag lets the first keyboard check through whatever the clock reads; after
                // that, checks wait for the interval to pass.
                if (m_keyboardChecked && now - m_lastKeyboardCheckMillis < kKeyboardCheckIntervalMillis)
                    break;
                m_keyboardChecked = true;
                m_lastKeyboardCheckMillis = now;
            }
            checkForChanges(device, m_onMouseChanged, m_onKeyboardChanged);
            break;
        default:
            break;
        }
    });
    m_passed = true;
    // A device opened in this pass was still NotOpen when its state was taken, so anyChange has to
    // count it.
    m_anyAttached = anyAttached || anyChange;
    if (anyChange && m_onDevicesChanged)
        m_onDevicesChanged();
}

// Returns true only when the connection was opened by this call, which the pass treats as a change
// to announce.
bool DeviceConnectionTask::tryOpen(DeviceBase* device, bool changedHint) {
    ZelvarDeviceConnection* connection = device->connection();
    if (connection == nullptr)
        return false;
    auto failed = m_failedOpens.find(device);
    // A device that is there but refused stays on the list even when no
    // device event arrives: another program letting go of it raises none.
    if (!changedHint && failed == m_failedOpens.end())
        return false;
    const ZvStatus opened = connection->open();
    if (opened || opened.error().kind() == ZvError::Kind_NoDevice) {
        // Open, or absent: either way a later failure is news.
        if (failed != m_failedOpens.end())
            m_failedOpens.erase(failed);
        return static_cast<bool>(opened);
    }
    const std::string said = opened.error().text() + "\n";
    // A repeated refusal is logged again only if its text differs, so retrying on each pass
    // doesn't fill the log with the same line.
    if (failed == m_failedOpens.end() || failed->second != said) {
        // The server's log: this task runs without a client to tell.
        std::fputs(said.c_str(), stdout);
        std::fflush(stdout);
        m_failedOpens[device] = said;
    }
    return false;
}

void DeviceConnectionTask::checkForChanges(DeviceBase* device, const MouseChanged& onMouseChanged,
                                           const KeyboardChanged& onKeyboardChanged) {
    if (MouseDevice* mouse = dynamic_cast<MouseDevice*>(device)) {
        const std::string name = narrowName(mouse->commandName());
        unsigned char profile = 0;
        unsigned char dpi = 0;
        // Without a callback the mouse isn't queried at all, and a failed read leaves the
        // remembered values untouched.
        if (!onMouseChanged || !mouse->getSelectedProfile(profile, dpi))
            return;
        // A name seen for the first time compares against 0.
        uint8_t& lastProfile = m_lastMouseProfile[name];
        uint8_t& lastDpi = m_lastMouseDpi[name];
        // A first reading of profile 1 and dpi 0 is therefore reported, while a first reading of 0
        // and 0 is not.
        if (profile != lastProfile || dpi != lastDpi) {
            lastProfile = profile;
            lastDpi = dpi;
            onMouseChanged(name, profile, dpi);
        }
    } else if (KeyboardDevice* keyboard = dynamic_cast<KeyboardDevice*>(device)) {
        int profile = 0;
        int effect = 0;
        int intensity = 0;
        if (!onKeyboardChanged || !keyboard->getSelectedState(profile, effect, intensity))
            return;
        // The comparison uses the full int values, but the callback receives each cut to eight
        // bits, so 256 would arrive as 0.
        if (profile != m_lastKeyboardProfile || effect != m_lastKeyboardEffect ||
            intensity != m_lastKeyboardIntensity) {
            m_lastKeyboardProfile = profile;
            m_lastKeyboardEffect = effect;
            m_lastKeyboardIntensity = intensity;
            onKeyboardChanged(narrowName(keyboard->commandName()), static_cast<uint8_t>(profile),
                              static_cast<uint8_t>(effect), static_cast<uint8_t>(intensity));
        }
    }
}

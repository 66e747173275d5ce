#include "backend/DeviceBackend.h"

#include "backend/EmulatorBackend.h"
#include "backend/SystemBackend.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<DeviceBackend*> g_override{nullptr};

DeviceBackend& defaultBackend() {
    // Chosen once: every connection of the process talks to the same place.
    // Never destroyed, because the static device objects close their
    // connections during exit, after function-local statics are gone.
    static DeviceBackend* backend = []() -> DeviceBackend* {
        const char* socketPath = std::getenv("ZVR_EMULATOR");
        if (socketPath != nullptr && socketPath[0] != '\0') {
            return new EmulatorBackend(socketPath);
        }
        return new SystemBackend();
    }();
    return *backend;
}

} // namespace

DeviceBackend& DeviceBackend::instance() {
    DeviceBackend* backend = g_override.load();
    return backend != nullptr ? *backend : defaultBackend();
}

DeviceBackend* DeviceBackend::setInstance(DeviceBackend* backend) {
    return g_override.exchange(backend);
}

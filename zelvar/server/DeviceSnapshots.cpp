/*
 * Keeps one deep copy of each device's JSON object, keyed by the device pointer, and serves it
 * without calling the builder again until it is forgotten.
 */
#include "server/DeviceSnapshots.h"

bool DeviceSnapshots::copyInto(DeviceBase* device, rapidjson::Document& document,
                               const std::function<bool(rapidjson::Document&)>& build) {
    auto found = m_snapshots.find(device);
    if (found == m_snapshots.end()) {
        if (!build(document))
            return false;
        // A copy of its own: the built values live in the caller's pool.
        auto snapshot = std::make_unique<rapidjson::Document>();
        snapshot->CopyFrom(document, snapshot->GetAllocator());
        m_snapshots[device] = std::move(snapshot);
        return true;
    }
    // Copied into the caller's pool, so the result holds nothing that forgetting the snapshot
    // would free.
    document.CopyFrom(*found->second, document.GetAllocator());
    return true;
}

void DeviceSnapshots::forget(DeviceBase* device) {
    m_snapshots.erase(device);
}

void DeviceSnapshots::forgetAll() {
    m_snapshots.clear();
}

#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <memory>

class DeviceBase;

// What the devices message last said of each device, so that asking for the
// list does not read every mouse again on the loop: a client asking every
// 200 ms held up everyone else's requests. A snapshot is dropped when the
// device may have changed: a request naming it, a change the connection task
// saw, a firmware update.
class DeviceSnapshots {
public:
    // The device's object, from the snapshot or else built by `build` (which
    // returns false when the device could not be read: nothing is kept).
    bool copyInto(DeviceBase* device, rapidjson::Document& document,
                  const std::function<bool(rapidjson::Document&)>& build);
    void forget(DeviceBase* device);
    void forgetAll();

private:
    std::map<DeviceBase*, std::unique_ptr<rapidjson::Document>> m_snapshots;
};

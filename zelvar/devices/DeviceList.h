/*
 * Gives access to the device objects by index, model or name. The templates add a filter by class
 * on top: they cast at run time, so T has to be a pointer type.
 */
#pragma once

#include "devices/DeviceBase.h"
#include "devices/DeviceTable.h"

#include <functional>
#include <string>

// The fixed table of supported devices; each lives for the whole process.
class DeviceList {
public:
    static constexpr unsigned int kDeviceCount = 7;
    static_assert(kDeviceCount == DeviceTable::kCount, "one device object per table entry");

    static unsigned int deviceCount() { return kDeviceCount; }
    static DeviceBase* device(unsigned int index);
    static DeviceBase* findByModelEx(ZelvarDeviceModel model);
    static DeviceBase* findByNameEx(const std::string& name);

    // Calls the function in table order, for those devices only that are a T.
    template <typename T> static void forEach(std::function<void(T)> function) {
        for (unsigned int i = 0; i < deviceCount(); ++i) {
            DeviceBase* entry = device(i);
            if (entry == nullptr)
                continue;
            if (T typed = dynamic_cast<T>(entry))
                function(typed);
        }
    }

    // Null means either that no device has the model or that the one found is not a T.
    template <typename T> static T findByModel(ZelvarDeviceModel model) {
        return dynamic_cast<T>(findByModelEx(model));
    }

    static DeviceBase* g_devices[kDeviceCount];
};

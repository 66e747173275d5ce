#pragma once

#include "devices/DeviceList.h"
#include "support/ScriptedConnection.h"

#include <array>

// Puts a scripted transport behind every device of the process-wide list,
// closed and never opening unless a test says otherwise, and hands the
// devices back without a connection afterwards (the factory makes a fresh
// one on next use).
class ScriptedDeviceList {
public:
    ScriptedDeviceList() {
        for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
            m_connections[i] = new ScriptedConnection;
            m_connections[i]->setOpen(false);
            m_connections[i]->setOpensNeeded(-1);
            DeviceList::device(i)->adoptConnection(m_connections[i]);
        }
    }
    ~ScriptedDeviceList() {
        for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i)
            DeviceList::device(i)->adoptConnection(nullptr);
    }
    ScriptedDeviceList(const ScriptedDeviceList&) = delete;
    ScriptedDeviceList& operator=(const ScriptedDeviceList&) = delete;

    ScriptedConnection& operator[](ZelvarDeviceModel model) {
        for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
            if (DeviceList::device(i)->model() == model)
                return *m_connections[i];
        }
        return *m_connections[0];
    }

private:
    std::array<ScriptedConnection*, DeviceList::kDeviceCount> m_connections{};
};

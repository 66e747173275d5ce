/*
 * Runs the emulated devices by plain calls: a write moves a shared clock on and goes to a model,
 * and the replies wait in a queue until a read takes them. The constructor fills the list of
 * slots, one per model, and handles point into that list, so it must not grow or shrink later.
 * Each handle and HID path also carries its slot's generation; when a device re-enumerates, the
 * generation goes up and whatever was opened before stops working. restart() puts models, queues,
 * handles and clock back to their starting state. Nothing is locked, so calls must not overlap.
 */
#pragma once

#include "backend/DeviceBackend.h"

#include "DeviceModel.h"
#include "KeyboardModel.h"
#include "LegacyModel.h"
#include "MouseModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The emulator's device models behind the backend interface, in process:
// what the emulator server does over its socket (bus presence, handles,
// reply queues), without the socket, so that a run costs microseconds.
class ModelBackend : public DeviceBackend {
public:
    // Every family the emulator knows, attached in normal mode.
    ModelBackend()
        : ModelBackend({"tarvik", "olrensense", "pelago", "lumo", "old_tarvik", "olren_classic"}) {}

    explicit ModelBackend(std::initializer_list<const char*> words) {
        for (const char* word : words) {
            Slot slot;
            slot.model = zvremu::createModel(word);
            // A word that yields no model gets no slot, so a slot's index can be lower than the
            // position of its word.
            if (slot.model == nullptr)
                continue;
            slot.model->onAttach(m_now);
            // The twin is attached at the same clock value as the model, so that restart() can
            // copy it over a used model and get the state of a fresh attach.
            slot.pristine = zvremu::createModel(word);
            slot.pristine->onAttach(m_now);
            m_slots.push_back(std::move(slot));
        }
    }

    // Every device as just powered up, as a new backend would have it, but
    // without building the models again: that costs more than most runs.
    // Handles still open are dead afterwards.
    void restart() {
        // The clock goes back first: the pristine models were attached at this value, and the
        // rebuild below attaches at m_now.
        m_now = kStartMillis;
        m_handles.clear();
        m_nextHandle = 1;
        for (Slot& slot : m_slots) {
            // With generations and handle numbers back at their first values, a run sees the same
            // paths and handles as on a new backend, which keeps runs repeatable.
            slot.generation = 0;
            slot.pipe.clear();
            slot.input.clear();
            if (!copyModel(*slot.model, *slot.pristine)) {
                slot.model = zvremu::createModel(slot.pristine->word());
                slot.model->onAttach(m_now);
            }
        }
    }

    bool usbFind(uint16_t vendorId, uint16_t productId) override {
        return findUsb(vendorId, productId) != nullptr;
    }

    UsbOpenResult usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle, int& error) override {
        error = UsbError_None;
        handle = 0;
        Slot* slot = findUsb(vendorId, productId);
        if (slot == nullptr)
            return UsbOpen_NotFound;
        // Nothing stops a second open of the same device; both handles then read from the one pipe
        // of the slot.
        handle = newHandle(slot, true, 0);
        return UsbOpen_Opened;
    }

    int usbWrite(Handle handle, int, const uint8_t* data, int length, unsigned, int& transferred) override {
        transferred = 0;
        Slot* slot = live(handle, true);
        if (slot == nullptr)
            return UsbError_NoDevice;
        zvremu::Exchange exchange;
        // The clock moves before the model sees the data, so a write it refuses takes time too.
        tick(*slot);
        if (!slot->model->usbWrite(zvremu::Bytes(data, data + length), exchange))
            return UsbError_Io;
        transferred = length;
        for (auto& reply : exchange.replies)
            slot->pipe.push_back(std::move(reply));
        // This comes after the replies are queued, and reattach() empties the pipe: a write that
        // makes the device re-enumerate leaves no reply to read, and the handle it came through is
        // dead.
        if (exchange.reenumerate)
            reattach(*slot);
        return UsbError_None;
    }

    int usbRead(Handle handle, int, uint8_t* buffer, int capacity, unsigned, int& transferred) override {
        transferred = 0;
        Slot* slot = live(handle, true);
        if (slot == nullptr)
            return UsbError_NoDevice;
        // There is no waiting: replies appear only during a write, so an empty pipe is a timeout
        // at once, whatever timeout was asked for.
        if (slot->pipe.empty())
            return UsbError_Timeout;
        const zvremu::Bytes reply = std::move(slot->pipe.front());
        slot->pipe.pop_front();
        // The reply has already left the pipe, so one that is too long is lost and the next read
        // gets the one after it.
        if (static_cast<int>(reply.size()) > capacity)
            return UsbError_Overflow;
        if (!reply.empty())
            std::memcpy(buffer, reply.data(), reply.size());
        transferred = static_cast<int>(reply.size());
        return UsbError_None;
    }

    int usbReenumerate(Handle handle) override {
        Slot* slot = live(handle, true);
        if (slot == nullptr)
            return UsbError_NoDevice;
        reattach(*slot);
        return UsbError_None;
    }

    void usbClose(Handle handle) override { m_handles.erase(handle); }

    void hidInit() override {}
    void hidExit() override {}

    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override {
        std::vector<HidDeviceInfo> result;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            const zvremu::DeviceModel& model = *m_slots[i].model;
            // Zero matches any vendor or product. The IDs are asked of the model on each call,
            // since a device may come back as another product.
            if (model.bus() != zvremu::Bus::Hid || (vendorId != 0 && model.vendorId() != vendorId) ||
                (productId != 0 && model.productId() != productId))
                continue;
            for (const zvremu::HidInterface& interface : model.hidInterfaces()) {
                HidDeviceInfo info;
                // The path is slot, generation and interface: "3/0/1" is interface 1 of slot 3
                // before any re-enumeration. After one the same interface is listed as "3/1/1",
                // and hidOpenPath refuses the old path.
                info.path = std::to_string(i) + "/" + std::to_string(m_slots[i].generation) + "/" +
                            std::to_string(interface.number);
                info.vendorId = model.vendorId();
                info.productId = model.productId();
                info.releaseNumber = model.release();
                info.usagePage = interface.usagePage;
                info.usage = interface.usage;
                info.interfaceNumber = interface.number;
                info.maxInputReportSize = interface.maxInput;
                info.maxOutputReportSize = interface.maxOutput;
                info.maxFeatureReportSize = interface.maxFeature;
                result.push_back(info);
            }
        }
        return result;
    }

    Handle hidOpenPath(const std::string& path) override {
        unsigned slotIndex = 0, generation = 0;
        int interface = 0;
        if (std::sscanf(path.c_str(), "%u/%u/%d", &slotIndex, &generation, &interface) != 3 ||
            slotIndex >= m_slots.size() || m_slots[slotIndex].generation != generation ||
            m_slots[slotIndex].model->bus() != zvremu::Bus::Hid)
            return 0;
        return newHandle(&m_slots[slotIndex], false, interface);
    }

    int hidWrite(Handle handle, const uint8_t* data, size_t length) override {
        // The pointer stays good through reattach() below, which raises the slot's generation but
        // leaves the handle's entry in the map.
        const Open* open = find(handle, false);
        if (open == nullptr)
            return -1;
        zvremu::Exchange exchange;
        tick(*open->slot);
        if (!open->slot->model->hidWrite(open->interface, zvremu::Bytes(data, data + length), exchange))
            return -1;
        // Replies are queued by interface, so a read through a handle to another interface of the
        // device does not see them.
        for (auto& reply : exchange.replies)
            open->slot->input[open->interface].push_back(std::move(reply));
        if (exchange.reenumerate)
            reattach(*open->slot);
        return static_cast<int>(length);
    }

    int hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int) override {
        const Open* open = find(handle, false);
        if (open == nullptr)
            return -1;
        std::deque<zvremu::Bytes>& queue = open->slot->input[open->interface];
        // Nothing queued is 0, as for a timeout, while a dead handle is -1; callers can tell the
        // two apart.
        if (queue.empty())
            return 0;
        const zvremu::Bytes report = std::move(queue.front());
        queue.pop_front();
        // Unlike usbRead, a report too long for the buffer is cut: of 64 bytes read into 8, the
        // other 56 are gone.
        const size_t length = std::min(report.size(), capacity);
        if (length > 0)
            std::memcpy(buffer, report.data(), length);
        return static_cast<int>(length);
    }

    int hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) override {
        const Open* open = find(handle, false);
        if (open == nullptr)
            return -1;
        zvremu::Exchange exchange;
        tick(*open->slot);
        if (!open->slot->model->hidSetFeature(open->interface, zvremu::Bytes(data, data + length), exchange))
            return -1;
        // The re-enumeration flag is all that is taken from the exchange; nothing goes into the
        // input queues here.
        if (exchange.reenumerate)
            reattach(*open->slot);
        return static_cast<int>(length);
    }

    int hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) override {
        const Open* open = find(handle, false);
        if (open == nullptr)
            return -1;
        zvremu::Bytes report;
        // The first byte of the buffer is read before anything is written to it, so the caller
        // must put the report ID there and pass at least one byte.
        if (!open->slot->model->hidGetFeature(open->interface, buffer[0], capacity, report))
            return -1;
        const size_t length = std::min(report.size(), capacity);
        if (length > 0)
            std::memcpy(buffer, report.data(), length);
        return static_cast<int>(length);
    }

    void hidClose(Handle handle) override { m_handles.erase(handle); }

private:
    static constexpr uint64_t kStartMillis = 1000;

    // One device: its model, its twin for restart(), and the replies not yet read, whole and in
    // order, in pipe for USB and in input by HID interface number.
    struct Slot {
        std::unique_ptr<zvremu::DeviceModel> model;
        std::unique_ptr<zvremu::DeviceModel> pristine; // as attached at start
        unsigned generation = 0;
        std::deque<zvremu::Bytes> pipe;
        std::map<int, std::deque<zvremu::Bytes>> input;
    };
    // What a handle stands for. The generation is the slot's at the time of opening and is
    // compared with the slot's current one on each use.
    struct Open {
        Slot* slot;
        unsigned generation;
        bool usb;
        int interface;
    };

    // Assignment keeps the buffers the model already holds; false for a
    // family this does not know how to copy.
    static bool copyModel(zvremu::DeviceModel& to, const zvremu::DeviceModel& from) {
        // The legacy test must come before the mouse test: a model that is both would otherwise be
        // copied only as a mouse, leaving its legacy part as the last run left it.
        if (auto* legacy = dynamic_cast<zvremu::LegacyModel*>(&to)) {
            const auto* source = dynamic_cast<const zvremu::LegacyModel*>(&from);
            if (source == nullptr)
                return false;
            *legacy = *source;
            return true;
        }
        if (auto* mouse = dynamic_cast<zvremu::MouseModel*>(&to)) {
            const auto* source = dynamic_cast<const zvremu::MouseModel*>(&from);
            if (source == nullptr || dynamic_cast<const zvremu::LegacyModel*>(&from) != nullptr)
                return false;
            *mouse = *source;
            return true;
        }
        if (auto* keyboard = dynamic_cast<zvremu::KeyboardModel*>(&to)) {
            const auto* source = dynamic_cast<const zvremu::KeyboardModel*>(&from);
            if (source == nullptr)
                return false;
            *keyboard = *source;
            return true;
        }
        return false;
    }

    Slot* findUsb(uint16_t vendorId, uint16_t productId) {
        for (Slot& slot : m_slots) {
            // HID devices are passed over here, as pipe devices are in hidEnumerate. If two models
            // share their IDs, the first slot wins.
            if (slot.model->bus() == zvremu::Bus::UsbPipe && slot.model->vendorId() == vendorId &&
                slot.model->productId() == productId)
                return &slot;
        }
        return nullptr;
    }

    Handle newHandle(Slot* slot, bool usb, int interface) {
        // Numbers start at 1, which leaves 0 free to mean that an open failed.
        const Handle handle = m_nextHandle++;
        m_handles[handle] = {slot, slot->generation, usb, interface};
        return handle;
    }

    const Open* find(Handle handle, bool usb) const {
        auto it = m_handles.find(handle);
        // A handle opened for USB is refused by the HID calls and the other way round, although
        // both kinds share one map and one numbering.
        if (it == m_handles.end() || it->second.usb != usb ||
            it->second.generation != it->second.slot->generation)
            return nullptr;
        return &it->second;
    }

    Slot* live(Handle handle, bool usb) {
        const Open* open = find(handle, usb);
        return open == nullptr ? nullptr : open->slot;
    }

    // The device leaves the bus and comes back, possibly as another product:
    // handles to it are dead, its queues are gone.
    void reattach(Slot& slot) {
        // Raising the generation is what kills the handles; their entries stay in the map until
        // they are closed or restart() clears it.
        ++slot.generation;
        slot.pipe.clear();
        slot.input.clear();
        slot.model->onAttach(m_now);
    }

    void tick(Slot& slot) {
        // All slots share the clock. After two writes to one device it stands at 1020; the first
        // write to another makes it 1030, and that model goes from 1000 to 1030 in one step.
        m_now += 10;
        slot.model->advanceTo(m_now);
    }

    std::vector<Slot> m_slots;
    std::map<Handle, Open> m_handles;
    Handle m_nextHandle = 1;
    uint64_t m_now = kStartMillis;
};

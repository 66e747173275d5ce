/*
 * Serves the emulated devices on a Unix stream socket, one JSON request and one JSON answer per
 * line, from a single poll loop. listen has to succeed before run; run feeds each connection's
 * lines through handleLine, which brings the models up to the clock and lets dispatch call the
 * handler listed in kOps. Clients reach a device through numbered handles that carry the
 * generation of its bus appearance: leaving the bus or attaching again draws a new generation, and
 * older handles then answer "disconnected". A connection has to greet with hello first, and its
 * handles are released when it goes.
 */
#include "EmulatorServer.h"

#include "zelvar/common/JsonParse.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zvremu {

namespace {

// Applied to the unfinished rest after each receive, so a line that ends within the very receive
// that crosses 1 MiB is still answered.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxOutput = 64 << 20;
constexpr size_t kPipeDepth = 64;  // replies a vendor pipe holds before the oldest go
constexpr size_t kInputDepth = 32; // input reports, as hidapi's reader thread keeps them
constexpr size_t kLogDepth = 10000;
constexpr size_t kMaxUsbMessage = 64;
constexpr size_t kMaxReport = 4096;
// Joined by the compiler from neighbouring literals, so ZVR_EMULATOR_VERSION has to be defined as
// a quoted string.
constexpr const char* kEmulatorName = "zvr-emulator " ZVR_EMULATOR_VERSION;

} // namespace

// A parsed request with typed member access; the first problem is kept for
// the bad-request answer.
class EmulatorServer::Request {
public:
    // Text that does not parse and text that is no object both leave m_error set, which handleLine
    // tests before it reads a member.
    explicit Request(const std::string& line) {
        if (!parseJsonText(m_doc, line.data(), line.size()))
            m_error = std::string("malformed JSON: ") + jsonParseErrorText(m_doc);
        else if (!m_doc.IsObject())
            m_error = "a request is a JSON object";
    }

    bool valid() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // IsObject is asked first because RapidJSON allows HasMember on objects only.
    bool has(const char* name) const { return m_doc.IsObject() && m_doc.HasMember(name); }
    // Call it only for a member that has() confirmed: RapidJSON's operator[] asserts that the
    // member exists.
    const rapidjson::Value& value(const char* name) const { return m_doc[name]; }

    // out is written on success only. Taking the length along keeps a text with an embedded NUL
    // whole.
    bool text(const char* name, std::string& out) {
        if (!need(name) || !m_doc[name].IsString())
            return fail(name, "a text");
        out.assign(m_doc[name].GetString(), m_doc[name].GetStringLength());
        return true;
    }

    // Both bounds are allowed values. A number with a fraction or beyond 64 bits is refused by
    // IsInt64, and out is left alone on failure.
    bool integer(const char* name, int64_t min, int64_t max, int64_t& out) {
        if (!need(name) || !m_doc[name].IsInt64() || m_doc[name].GetInt64() < min ||
            m_doc[name].GetInt64() > max)
            return fail(name,
                        ("an integer from " + std::to_string(min) + " to " + std::to_string(max)).c_str());
        out = m_doc[name].GetInt64();
        return true;
    }

    // An absent member is fine and leaves out as it was, so callers put the default there
    // beforehand. A member that is present but wrong still fails.
    bool optionalInteger(const char* name, int64_t min, int64_t max, int64_t& out) {
        return !has(name) || integer(name, min, max, out);
    }

    bool flag(const char* name, bool& out) {
        if (!has(name))
            return true;
        if (!m_doc[name].IsBool())
            return fail(name, "true or false");
        out = m_doc[name].GetBool();
        return true;
    }

    // Two different complaints are possible: not a text, or a text that fromHex does not take.
    bool bytes(const char* name, Bytes& out) {
        std::string hex;
        if (!text(name, hex))
            return false;
        if (!fromHex(hex, out))
            return fail(name, "hexadecimal bytes");
        return true;
    }

private:
    bool need(const char* name) const { return m_doc.IsObject() && m_doc.HasMember(name); }
    // Returns false in every case, so the readers above can return its result directly. Later
    // problems do not replace the first; a missing vid reads: "vid" must be an integer from 0 to
    // 65535.
    bool fail(const char* name, const char* what) {
        if (m_error.empty())
            m_error = std::string("\"") + name + "\" must be " + what;
        return false;
    }

    rapidjson::Document m_doc;
    std::string m_error;
};

// The answer under construction: success members, or one error.
class EmulatorServer::Answer {
public:
    Answer() : m_writer(m_buffer) {}

    // The first call opens the object and writes "ok": true; later calls only hand back the
    // writer. Handlers can therefore call it wherever they begin to add members.
    JsonWriter& ok() {
        if (!m_started) {
            m_started = true;
            m_writer.StartObject();
            m_writer.Key("ok");
            m_writer.Bool(true);
        }
        return m_writer;
    }

    // The first failure wins, so a caller may report a general one after a helper has already
    // given the precise one.
    void fail(const char* code, const std::string& message) {
        if (m_failed)
            return;
        m_failed = true;
        m_code = code;
        m_message = message;
    }

    bool failed() const { return m_failed; }

    std::string finish() {
        // Built in a buffer of its own, because m_buffer may already hold the beginning of a
        // success answer. A failure thus replaces whatever a handler has written.
        if (m_failed) {
            rapidjson::StringBuffer buffer;
            JsonWriter writer(buffer);
            writer.StartObject();
            writer.Key("ok");
            writer.Bool(false);
            writer.Key("error");
            writer.String(m_code.c_str());
            if (!m_message.empty()) {
                writer.Key("message");
                writer.String(m_message.c_str());
            }
            if (m_protocol) {
                writer.Key("protocol");
                writer.Int(kProtocolVersion);
            }
            writer.EndObject();
            return buffer.GetString();
        }
        // For a handler that added nothing, this is what opens the object, giving {"ok":true}.
        ok();
        m_writer.EndObject();
        return m_buffer.GetString();
    }

    void offerProtocol() { m_protocol = true; }

private:
    // Has to stay declared before m_writer, which is constructed on it and keeps writing to it.
    rapidjson::StringBuffer m_buffer;
    JsonWriter m_writer;
    bool m_started = false;
    bool m_failed = false;
    bool m_protocol = false;
    std::string m_code;
    std::string m_message;
};

EmulatorServer::EmulatorServer() : m_start(std::chrono::steady_clock::now()) {}

EmulatorServer::~EmulatorServer() {
    for (Connection& c : m_connections)
        ::close(c.fd);
    // m_listenFd is set only after a successful bind, so a server that never listened does not
    // remove a socket file it did not make.
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
}

int64_t EmulatorServer::steadyMillis() const {
    auto elapsed = std::chrono::steady_clock::now() - m_start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The time told to clients: the device clock plus the steps back made by emuAdvance, held at 0.
// With now at 5000 and an offset of -8000 the answer is 0, not a wrapped unsigned number.
uint64_t EmulatorServer::wallNow() const {
    const int64_t wall = static_cast<int64_t>(now()) + m_wallOffset;
    return wall > 0 ? static_cast<uint64_t>(wall) : 0;
}

// The clock the models and the log run on. While frozen it is m_frozenAt and moves only through
// emuAdvance; otherwise it is the steady time plus the jumps gathered in m_offset.
uint64_t EmulatorServer::now() const {
    if (m_frozen)
        return m_frozenAt;
    return static_cast<uint64_t>(steadyMillis() + m_offset);
}

// With the generation inside, as in "emu:lumo:3:1", a path from before a re-enumeration matches
// nothing in hidOpen and the client has to enumerate again.
std::string EmulatorServer::hidPath(const std::string& device, uint64_t generation, int interfaceNumber) {
    return "emu:" + device + ":" + std::to_string(generation) + ":" + std::to_string(interfaceNumber);
}

// ---------------------------------------------------------------------------
// Bus presence

void EmulatorServer::leaveBus(DeviceSlot& slot) {
    // A new generation makes every handle of the old appearance disconnected.
    slot.generation = m_nextGeneration++;
    // Only the slot's side is cleared. The entries in m_handles stay, so their owners get
    // "disconnected" from useHandle until they close them, while the new appearance can be opened
    // at once. Replies and reports still waiting are lost.
    slot.usbHandle = 0;
    slot.hidHandles.clear();
    slot.pipe.clear();
    slot.input.clear();
}

// Also used for a device that is already attached: the call to leaveBus makes it a detach and
// attach in one step. The model is told last, when the slot is already empty.
void EmulatorServer::enterBus(DeviceSlot& slot) {
    leaveBus(slot);
    slot.attached = true;
    slot.model->onAttach(now());
}

bool EmulatorServer::attach(const std::string& word, const std::string& modeText, std::string& error) {
    Mode mode = Mode::Normal;
    if (!modeText.empty() && !modeFromName(modeText, mode)) {
        error = "unknown mode \"" + modeText + "\" (boot, normal or test)";
        return false;
    }
    if (!isModelWord(word)) {
        error = "unknown model \"" + word + "\"";
        return false;
    }
    // This creates the slot if the word is new. It must not remain without a model, since
    // handleLine calls into the model of each slot; hence the erase when createModel gives null.
    DeviceSlot& slot = m_devices[word];
    if (slot.attached) {
        error = word + " is already attached";
        return false;
    }
    if (!slot.model) {
        slot.model = createModel(word);
        if (!slot.model) {
            m_devices.erase(word);
            error = "the " + word + " is not emulated yet";
            return false;
        }
        // Reached once per word, at its first attach. A detached device keeps its model and its
        // place in this order, which the listings follow.
        m_order.push_back(word);
    }
    // handleLine advances the models that exist before the request; one created just now has not
    // had that yet.
    slot.model->advanceTo(now());
    // Without a mode text the model keeps the mode it has, which for a device attached before may
    // be other than normal.
    if (!modeText.empty())
        slot.model->setMode(mode);
    enterBus(slot);
    return true;
}

// Looks at devices with a USB pipe only; HID devices are opened by path. The product ID is the one
// of the running application, so it may differ after a mode switch.
EmulatorServer::DeviceSlot* EmulatorServer::attachedUsb(uint16_t vid, uint16_t pid) {
    for (auto& [word, slot] : m_devices)
        if (slot.attached && slot.model->bus() == Bus::UsbPipe && slot.model->vendorId() == vid &&
            slot.model->productId() == pid)
            return &slot;
    return nullptr;
}

// Gives the slot of a usable handle, or null with the failure already in answer, so callers just
// return. It checks in turn that the number is open, that it is of the wanted kind and that the
// device has not left the bus since. found may be set even when the result is null.
EmulatorServer::DeviceSlot* EmulatorServer::useHandle(int64_t number, bool usb, Handle*& found,
                                                      Answer& answer) {
    auto it = m_handles.find(number);
    if (it == m_handles.end()) {
        answer.fail("closed", "handle " + std::to_string(number) + " is not open");
        return nullptr;
    }
    if (it->second.usb != usb) {
        answer.fail("bad-request", std::string("handle is not a ") + (usb ? "USB" : "HID") + " handle");
        return nullptr;
    }
    found = &it->second;
    auto slot = m_devices.find(it->second.device);
    if (slot == m_devices.end() || !slot->second.attached ||
        slot->second.generation != it->second.generation) {
        answer.fail("disconnected", "the device left the bus");
        return nullptr;
    }
    return &slot->second;
}

// Run when a connection ends, so that a client that died does not leave its devices busy. Session
// 0 releases nothing.
void EmulatorServer::releaseHandles(uint64_t session) {
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (session == 0 || it->second.session != session) {
            ++it;
            continue;
        }
        const Handle& handle = it->second;
        auto slot = m_devices.find(handle.device);
        // For an older generation the slot is left alone: it may have been opened anew by another
        // client, whose handle would be wiped here.
        if (slot != m_devices.end() && slot->second.generation == handle.generation) {
            if (handle.usb)
                slot->second.usbHandle = 0;
            else
                slot->second.hidHandles.erase(handle.interfaceNumber);
            record(slot->second, {0, 0, handle.usb ? "usb.close" : "hid.close", "", "", -1, "",
                                  "released: the client's connection closed"});
        }
        // erase returns the next element, which is why the loop header does not advance.
        it = m_handles.erase(it);
    }
}

void EmulatorServer::record(DeviceSlot& slot, LogEntry entry) {
    // Numbering goes on when old entries are dropped or the log is cleared, so a reader can tell
    // from a gap that entries are gone.
    entry.seq = ++slot.logSeq;
    entry.time = now();
    slot.log.push_back(std::move(entry));
    if (slot.log.size() > kLogDepth)
        slot.log.pop_front();
}

// ---------------------------------------------------------------------------
// Requests

// One entry per op: its name, its handler and what the dispatcher fetches
// before the handler runs. Ops that take a handle read it first, as a
// number; whether the handle is usable is the handler's question, because a
// close succeeds on any handle and other ops check their own members first.
const EmulatorServer::OpEntry EmulatorServer::kOps[] = {
    {"usb.find", &EmulatorServer::usbFind, Needs::Nothing},
    {"usb.open", &EmulatorServer::usbOpen, Needs::Nothing},
    {"usb.close", &EmulatorServer::usbClose, Needs::Handle},
    {"usb.write", &EmulatorServer::usbWrite, Needs::Handle},
    {"usb.read", &EmulatorServer::usbRead, Needs::Handle},
    {"usb.reenumerate", &EmulatorServer::usbReenumerate, Needs::Handle},
    {"hid.enumerate", &EmulatorServer::hidEnumerate, Needs::Nothing},
    {"hid.open", &EmulatorServer::hidOpen, Needs::Nothing},
    {"hid.close", &EmulatorServer::hidClose, Needs::Handle},
    {"hid.write", &EmulatorServer::hidWrite, Needs::Handle},
    {"hid.setFeature", &EmulatorServer::hidSetFeature, Needs::Handle},
    {"hid.read", &EmulatorServer::hidRead, Needs::Handle},
    {"hid.getFeature", &EmulatorServer::hidGetFeature, Needs::Handle},
    {"emu.attach", &EmulatorServer::emuAttach, Needs::Nothing},
    {"emu.list", &EmulatorServer::emuList, Needs::Nothing},
    {"emu.clock", &EmulatorServer::emuClock, Needs::Nothing},
    {"emu.advance", &EmulatorServer::emuAdvance, Needs::Nothing},
    {"emu.shutdown", &EmulatorServer::emuShutdown, Needs::Nothing},
    {"emu.detach", &EmulatorServer::emuDetach, Needs::Device},
    {"emu.mode", &EmulatorServer::emuMode, Needs::Device},
    {"emu.reenumerate", &EmulatorServer::emuReenumerate, Needs::Device},
    {"emu.fault", &EmulatorServer::emuFault, Needs::Device},
    {"emu.state", &EmulatorServer::emuState, Needs::Device},
    {"emu.set", &EmulatorServer::emuSet, Needs::Device},
    {"emu.log", &EmulatorServer::emuLog, Needs::Device},
};

// Names are compared exactly, including case; null means an unknown op.
const EmulatorServer::OpEntry* EmulatorServer::findOp(const std::string& name) {
    for (const OpEntry& entry : kOps)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

std::string EmulatorServer::handleLine(Session& session, const std::string& line) {
    Request request(line);
    Answer answer;
    std::string op;
    if (!request.valid()) {
        answer.fail("bad-request", request.error());
    } else if (!request.text("op", op)) {
        answer.fail("bad-request", request.error());
    } else if (op == "hello") {
        // Tested before the greeting and kept out of kOps, as it is the one op allowed on a fresh
        // connection. It may be repeated.
        hello(session, request, answer);
    } else if (!session.greeted) {
        answer.fail("bad-request", "the first request on a connection is hello");
    } else {
        // Activity is integrated up to this moment before the handler runs, so a read or a state
        // shows the device as of now. Detached devices move on as well.
        for (auto& [word, slot] : m_devices)
            slot.model->advanceTo(now());
        const int64_t firstNewHandle = m_nextHandle;
        m_stallNow = false;
        dispatch(op, request, answer);
        // A stalled request gets no answer at all: the empty string is dropped by
        // serviceConnection, and the connection stays mute from here on. Returning before the
        // handles are claimed loses nothing, as the ops that can stall open none.
        if (m_stallNow) {
            session.stalled = true;
            return std::string();
        }
        // Catches a handler that met a wrong member and did not report it; the failure replaces
        // what it wrote to ok().
        if (!answer.failed() && !request.valid())
            answer.fail("bad-request", request.error());
        // Handles are numbered upwards: the ones past firstNewHandle were
        // opened by this request and belong to its connection.
        for (auto it = m_handles.lower_bound(firstNewHandle); it != m_handles.end(); ++it)
            it->second.session = session.id;
    }
    return answer.finish();
}

void EmulatorServer::hello(Session& session, Request& request, Answer& answer) {
    int64_t version = 0;
    if (!request.integer("protocol", 0, INT32_MAX, version))
        return answer.fail("bad-request", request.error());
    if (version != kProtocolVersion) {
        // The refusal names the version spoken here. The session stays ungreeted but open, so the
        // client can try hello again with that number.
        answer.offerProtocol();
        return answer.fail("bad-request",
                           "protocol version " + std::to_string(version) + " is not spoken here");
    }
    session.greeted = true;
    JsonWriter& w = answer.ok();
    w.Key("protocol");
    w.Int(kProtocolVersion);
    w.Key("emulator");
    w.String(kEmulatorName);
}

void EmulatorServer::dispatch(const std::string& op, Request& request, Answer& answer) {
    const OpEntry* entry = findOp(op);
    if (entry == nullptr)
        return answer.fail("bad-request", "unknown op \"" + op + "\"");
    Call call{op, request, answer};
    // Any 64-bit number passes here; one that was never given out is answered by the handler.
    if (entry->needs == Needs::Handle && !request.integer("handle", INT64_MIN, INT64_MAX, call.handle))
        return answer.fail("bad-request", request.error());
    // A stall takes the device requests that reach the device (reads do not count).
    if (entry->needs == Needs::Handle && op != "usb.read" && op != "hid.read" && op != "hid.close") {
        auto handle = m_handles.find(call.handle);
        auto device = handle == m_handles.end() ? m_devices.end() : m_devices.find(handle->second.device);
        // stallAfter counts the requests still let through, and -1 means no stall. With 2, two
        // requests pass (2 to 1, 1 to 0) and the third finds 0 and stalls; the decrement then
        // leaves -1, so the fault plays once. The test for >= 0 comes first and keeps -1 from
        // counting further down.
        if (device != m_devices.end() && device->second.stallAfter >= 0 && device->second.stallAfter-- == 0) {
            record(device->second, {.op = op, .result = "stalled (fault)"});
            m_stallNow = true;
            return;
        }
    }
    // slotFor has already put the failure into answer when it gives null.
    if (entry->needs == Needs::Device && (call.slot = slotFor(request, answer)) == nullptr)
        return;
    (this->*entry->handler)(call);
}

// Both directions are logged in hexadecimal. Of several replies only the first appears, and an
// exchange without replies has an empty one.
EmulatorServer::LogEntry EmulatorServer::exchangeEntry(const std::string& op, const Bytes& data,
                                                       const Exchange& exchange, bool ok) {
    return {.op = op,
            .data = toHex(data),
            .message = toHex(exchange.message),
            .command = exchange.command,
            .reply = exchange.replies.empty() ? "" : toHex(exchange.replies.front()),
            .result = ok ? "ok" : "io"};
}

// ---------------------------------------------------------------------------
// USB pipe

void EmulatorServer::usbFind(Call& call) {
    int64_t vid = 0, pid = 0;
    if (!call.request.integer("vid", 0, 0xFFFF, vid) || !call.request.integer("pid", 0, 0xFFFF, pid))
        return call.answer.fail("bad-request", call.request.error());
    JsonWriter& w = call.answer.ok();
    w.Key("found");
    // Tells presence, not availability: a device that someone has open is found too.
    w.Bool(attachedUsb(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)) != nullptr);
}

void EmulatorServer::usbOpen(Call& call) {
    int64_t vid = 0, pid = 0;
    Answer& answer = call.answer;
    if (!call.request.integer("vid", 0, 0xFFFF, vid) || !call.request.integer("pid", 0, 0xFFFF, pid))
        return answer.fail("bad-request", call.request.error());
    DeviceSlot* slot = attachedUsb(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
    if (!slot)
        return answer.fail("not-found", "no such USB device attached");
    // The fault is tested before the real state of the device, and each refused open uses up one
    // count.
    if (slot->busyOpens > 0) {
        --slot->busyOpens;
        record(*slot, {.op = call.op, .result = "busy (fault)"});
        return answer.fail("busy", "the device is in use (fault)");
    }
    // A USB device takes one handle at a time, whichever connection asks.
    if (slot->usbHandle != 0)
        return answer.fail("busy", "the device is already open");
    if (slot->model->usbInterfaceCount() < 2)
        return answer.fail("no-interface", "the device has no second interface");
    int64_t handle = m_nextHandle++;
    // Device, generation, USB or not, and interface number. The owning session is filled in by
    // handleLine after the handler has returned.
    m_handles[handle] = {slot->model->word(), slot->generation, true, 1};
    slot->usbHandle = static_cast<int>(handle);
    record(*slot, {.op = call.op, .result = "ok"});
    JsonWriter& w = answer.ok();
    w.Key("handle");
    w.Int64(handle);
}

void EmulatorServer::usbClose(Call& call) {
    auto it = m_handles.find(call.handle);
    if (it != m_handles.end() && it->second.usb) {
        auto slot = m_devices.find(it->second.device);
        // A handle from an earlier appearance only loses its number; clearing usbHandle then would
        // free a device that a newer handle holds. A number that is unknown or belongs to a HID
        // handle changes nothing and still answers ok.
        if (slot != m_devices.end() && slot->second.generation == it->second.generation) {
            slot->second.usbHandle = 0;
            record(slot->second, {.op = call.op, .result = "ok"});
        }
        m_handles.erase(it);
    }
    call.answer.ok();
}

void EmulatorServer::usbWrite(Call& call) {
    int64_t pipe = 0, timeout = 0;
    Bytes data;
    Request& request = call.request;
    Answer& answer = call.answer;
    // Members are checked before the handle, so a malformed request is "bad-request" even on a
    // closed handle.
    if (!request.integer("pipe", INT64_MIN, INT64_MAX, pipe) || !request.bytes("data", data) ||
        !request.integer("timeout", 0, INT64_MAX, timeout))
        return answer.fail("bad-request", request.error());
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, true, handle, answer);
    if (!slot)
        return;
    // Pipe 2 takes writes and pipe 1 gives reads; the opposite direction fails as a transfer
    // would.
    if (pipe != 2)
        return answer.fail("io", "pipe " + std::to_string(pipe) + " does not take writes");
    if (data.size() > kMaxUsbMessage)
        return answer.fail("io", "a message is at most 64 bytes");
    Exchange exchange;
    bool ok = slot->model->usbWrite(data, exchange);
    // Logged before the result is looked at, so refused transfers show in the log as "io".
    record(*slot, exchangeEntry(call.op, data, exchange, ok));
    if (!ok)
        return answer.fail("io", "the device refused the transfer");
    // Replies wait here for usb.read. When nobody reads, the 65th pushes out the oldest, so a late
    // reader gets the newest 64.
    for (Bytes& reply : exchange.replies) {
        slot->pipe.push_back(std::move(reply));
        if (slot->pipe.size() > kPipeDepth)
            slot->pipe.pop_front();
    }
    // Comes after the replies are queued and empties the pipe again, so a write that switches the
    // mode leaves no reply to read. The write itself still succeeds; the next use of this handle
    // gives "disconnected".
    if (exchange.reenumerate)
        enterBus(*slot);
    JsonWriter& w = answer.ok();
    w.Key("written");
    w.Uint64(data.size());
}

void EmulatorServer::usbRead(Call& call) {
    int64_t pipe = 0, timeout = 0, max = 0;
    Request& request = call.request;
    Answer& answer = call.answer;
    if (!request.integer("pipe", INT64_MIN, INT64_MAX, pipe) || !request.integer("max", 1, INT32_MAX, max) ||
        !request.integer("timeout", 0, INT64_MAX, timeout))
        return answer.fail("bad-request", request.error());
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, true, handle, answer);
    if (!slot)
        return;
    if (pipe != 1)
        return answer.fail("io", "pipe " + std::to_string(pipe) + " does not give reads");
    // Answered at once, whatever timeout was asked for. Waiting here would hold up all
    // connections, as they share one loop.
    if (slot->pipe.empty())
        return answer.fail("timeout", "no message waiting");
    // Taken off the pipe before its length is checked: a message longer than max is lost, and the
    // next read gets the one after it.
    Bytes message = std::move(slot->pipe.front());
    slot->pipe.pop_front();
    if (message.size() > static_cast<size_t>(max))
        return answer.fail("io", "the message is longer than max (overflow)");
    JsonWriter& w = answer.ok();
    w.Key("data");
    w.String(toHex(message).c_str());
}

void EmulatorServer::usbReenumerate(Call& call) {
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, true, handle, call.answer);
    if (!slot)
        return;
    // The caller's own handle goes too: after this the client has to find and open the device
    // again.
    record(*slot, {.op = call.op, .result = "ok"});
    enterBus(*slot);
    call.answer.ok();
}

// ---------------------------------------------------------------------------
// HID

void EmulatorServer::hidEnumerate(Call& call) {
    int64_t vid = 0, pid = 0;
    if (!call.request.integer("vid", 0, 0xFFFF, vid) || !call.request.integer("pid", 0, 0xFFFF, pid))
        return call.answer.fail("bad-request", call.request.error());
    JsonWriter& w = call.answer.ok();
    w.Key("devices");
    w.StartArray();
    for (const std::string& word : m_order) {
        DeviceSlot& slot = m_devices[word];
        const DeviceModel& model = *slot.model;
        // A vid or pid of 0 matches any device, as in hidapi. A matching device gives one entry
        // per interface, each with its own path.
        if (!slot.attached || (vid != 0 && model.vendorId() != vid) || (pid != 0 && model.productId() != pid))
            continue;
        for (const HidInterface& hid : model.hidInterfaces()) {
            w.StartObject();
            w.Key("path");
            w.String(hidPath(word, slot.generation, hid.number).c_str());
            w.Key("vid");
            w.Uint(model.vendorId());
            w.Key("pid");
            w.Uint(model.productId());
            w.Key("release");
            w.Uint(model.release());
            w.Key("usagePage");
            w.Uint(hid.usagePage);
            w.Key("usage");
            w.Uint(hid.usage);
            w.Key("interface");
            w.Int(hid.number);
            w.Key("maxInput");
            w.Int(hid.maxInput);
            w.Key("maxOutput");
            w.Int(hid.maxOutput);
            w.Key("maxFeature");
            w.Int(hid.maxFeature);
            w.Key("manufacturer");
            w.String("Zelvar");
            w.Key("product");
            w.String(model.productName());
            w.Key("serial");
            w.String(model.serial().c_str());
            w.EndObject();
        }
    }
    w.EndArray();
}

void EmulatorServer::hidOpen(Call& call) {
    std::string path;
    Answer& answer = call.answer;
    if (!call.request.text("path", path))
        return answer.fail("bad-request", call.request.error());
    for (auto& [word, slot] : m_devices) {
        if (!slot.attached)
            continue;
        for (const HidInterface& hid : slot.model->hidInterfaces()) {
            // The path is compared as a whole and never taken apart, so one with an old generation
            // ends in "not-found".
            if (hidPath(word, slot.generation, hid.number) != path)
                continue;
            if (slot.busyOpens > 0) {
                --slot.busyOpens;
                record(slot, {.op = call.op, .result = "busy (fault)"});
                return answer.fail("busy", "the device is in use (fault)");
            }
            // One handle per interface: two interfaces of the same device can be open side by
            // side, even from different connections.
            if (slot.hidHandles.count(hid.number))
                return answer.fail("busy", "the interface is already open");
            int64_t handle = m_nextHandle++;
            m_handles[handle] = {word, slot.generation, false, hid.number};
            slot.hidHandles[hid.number] = static_cast<int>(handle);
            record(slot, {.op = call.op, .data = path, .result = "ok"});
            JsonWriter& w = answer.ok();
            w.Key("handle");
            w.Int64(handle);
            return;
        }
    }
    answer.fail("not-found", "no HID interface with that path");
}

void EmulatorServer::hidClose(Call& call) {
    auto it = m_handles.find(call.handle);
    if (it != m_handles.end() && !it->second.usb) {
        auto slot = m_devices.find(it->second.device);
        // As in usbClose, an outdated handle must not free an interface that has been opened anew.
        if (slot != m_devices.end() && slot->second.generation == it->second.generation) {
            slot->second.hidHandles.erase(it->second.interfaceNumber);
            record(slot->second, {.op = call.op, .result = "ok"});
        }
        m_handles.erase(it);
    }
    call.answer.ok();
}

void EmulatorServer::hidWrite(Call& call) {
    hidSend(call, false);
}

void EmulatorServer::hidSetFeature(Call& call) {
    hidSend(call, true);
}

// An output or a feature report: the model takes it and may queue input reports.
void EmulatorServer::hidSend(Call& call, bool feature) {
    Bytes data;
    Answer& answer = call.answer;
    if (!call.request.bytes("data", data))
        return answer.fail("bad-request", call.request.error());
    // Checked ahead of the handle, so the models are never given an empty report.
    if (data.empty() || data.size() > kMaxReport)
        return answer.fail("bad-request", "a report has 1 to 4096 bytes");
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, false, handle, answer);
    if (!slot)
        return;
    const int interfaceNumber = handle->interfaceNumber;
    Exchange exchange;
    bool ok = feature ? slot->model->hidSetFeature(interfaceNumber, data, exchange)
                      : slot->model->hidWrite(interfaceNumber, data, exchange);
    record(*slot, exchangeEntry(call.op, data, exchange, ok));
    if (!ok)
        return answer.fail("io", "the device refused the report");
    // Each interface has a queue of its own, made on first use and capped at 32 reports, with the
    // oldest dropped first.
    auto& queue = slot->input[interfaceNumber];
    for (Bytes& report : exchange.replies) {
        queue.push_back(std::move(report));
        if (queue.size() > kInputDepth)
            queue.pop_front();
    }
    // Has to come last: it clears slot->input, after which queue refers to nothing.
    if (exchange.reenumerate)
        enterBus(*slot);
    JsonWriter& w = answer.ok();
    w.Key("written");
    w.Uint64(data.size());
}

void EmulatorServer::hidRead(Call& call) {
    int64_t max = 0, timeout = 0;
    if (!call.request.integer("max", 1, INT32_MAX, max) ||
        !call.request.integer("timeout", INT32_MIN, INT32_MAX, timeout))
        return call.answer.fail("bad-request", call.request.error());
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, false, handle, call.answer);
    if (!slot)
        return;
    auto& queue = slot->input[handle->interfaceNumber];
    std::string hex;
    // No report waiting is a success with empty data, unlike usb.read, which answers "timeout".
    // Here too the timeout asked for is not waited out.
    if (!queue.empty()) {
        Bytes report = std::move(queue.front());
        queue.pop_front();
        // A report longer than max is cut and its rest is gone, where usb.read would fail instead.
        report.resize(std::min(report.size(), static_cast<size_t>(max)));
        hex = toHex(report);
    }
    JsonWriter& w = call.answer.ok();
    w.Key("data");
    w.String(hex.c_str());
}

void EmulatorServer::hidGetFeature(Call& call) {
    int64_t reportId = 0, max = 0;
    Answer& answer = call.answer;
    if (!call.request.integer("reportId", 0, 255, reportId) ||
        !call.request.integer("max", 1, INT32_MAX, max))
        return answer.fail("bad-request", call.request.error());
    Handle* handle = nullptr;
    DeviceSlot* slot = useHandle(call.handle, false, handle, answer);
    if (!slot)
        return;
    Bytes report;
    bool ok = slot->model->hidGetFeature(handle->interfaceNumber, static_cast<uint8_t>(reportId),
                                         static_cast<size_t>(max), report);
    // The log shows the report ID as the data sent, and the whole report as the reply even if the
    // client gets it cut to max.
    record(*slot, {.op = call.op,
                   .data = toHex(Bytes{static_cast<uint8_t>(reportId)}),
                   .reply = ok ? toHex(report) : "",
                   .result = ok ? "ok" : "io"});
    if (!ok)
        return answer.fail("io", "the device refused the feature report");
    report.resize(std::min(report.size(), static_cast<size_t>(max)));
    JsonWriter& w = answer.ok();
    w.Key("data");
    w.String(toHex(report).c_str());
}

// ---------------------------------------------------------------------------
// Control interface

EmulatorServer::DeviceSlot* EmulatorServer::slotFor(Request& request, Answer& answer) {
    std::string word;
    if (!request.text("device", word)) {
        answer.fail("bad-request", request.error());
        return nullptr;
    }
    // Finds detached devices as well, so faults, state and log can be used while a device is off
    // the bus. Handlers that need it attached test that themselves.
    auto it = m_devices.find(word);
    if (it == m_devices.end()) {
        answer.fail("not-found", "no device \"" + word + "\" was ever attached");
        return nullptr;
    }
    return &it->second;
}

void EmulatorServer::emuAttach(Call& call) {
    std::string word, mode, error;
    bool fresh = false;
    Request& request = call.request;
    if (!request.text("model", word) || (request.has("mode") && !request.text("mode", mode)) ||
        !request.flag("fresh", fresh))
        return call.answer.fail("bad-request", request.error());
    // Replaces the model only while the device is detached; on an attached one fresh has no effect
    // and attach refuses below. The slot keeps its log and its place in the listings.
    if (fresh && m_devices.count(word) && !m_devices[word].attached)
        m_devices[word].model = createModel(word);
    // The types of seed and state are checked before attach, so a request with the wrong kind of
    // member does not put the device on the bus.
    const bool seeded = request.has("seed");
    if (seeded && !request.value("seed").IsUint64())
        return call.answer.fail("bad-request", "\"seed\" must be an unsigned integer");
    if (request.has("state") && !request.value("state").IsObject())
        return call.answer.fail("bad-request", "\"state\" must be an object");
    if (!attach(word, mode, error))
        return call.answer.fail("bad-request", error);
    // A drawn state (seed), then given state members, in the same turn as the
    // attach: nobody reads the device in between.
    if (seeded || request.has("state")) {
        // One object holds both: with seed 7 it begins with "generate": 7 and the given members
        // follow in their order. Names and values are deep copies, as the document owns its memory
        // separately from the request.
        rapidjson::Document state;
        state.SetObject();
        if (seeded)
            state.AddMember("generate", request.value("seed").GetUint64(), state.GetAllocator());
        if (request.has("state")) {
            for (const auto& m : request.value("state").GetObject())
                state.AddMember(rapidjson::Value(m.name, state.GetAllocator()),
                                rapidjson::Value(m.value, state.GetAllocator()), state.GetAllocator());
        }
        if (!m_devices[word].model->applyState(state, error))
            return call.answer.fail("bad-request", error);
    }
    const DeviceModel& model = *m_devices[word].model;
    JsonWriter& w = call.answer.ok();
    w.Key("device");
    w.String(word.c_str());
    w.Key("vid");
    w.Uint(model.vendorId());
    w.Key("pid");
    w.Uint(model.productId());
}

void EmulatorServer::emuList(Call& call) {
    JsonWriter& w = call.answer.ok();
    w.Key("devices");
    w.StartArray();
    // Lists devices that are off the bus too, in the order of their first attach.
    for (const std::string& word : m_order) {
        const DeviceSlot& slot = m_devices[word];
        w.StartObject();
        w.Key("device");
        w.String(word.c_str());
        w.Key("attached");
        w.Bool(slot.attached);
        w.Key("mode");
        w.String(modeName(slot.model->mode()));
        w.Key("bus");
        w.String(slot.model->bus() == Bus::UsbPipe ? "usb" : "hid");
        w.Key("vid");
        w.Uint(slot.model->vendorId());
        w.Key("pid");
        w.Uint(slot.model->productId());
        w.Key("open");
        w.Bool(slot.usbHandle != 0 || !slot.hidHandles.empty());
        w.EndObject();
    }
    w.EndArray();
}

void EmulatorServer::emuClock(Call& call) {
    // Starts from the present setting, so a request without "frozen" changes nothing and only
    // reads the time.
    bool frozen = m_frozen;
    if (!call.request.flag("frozen", frozen))
        return call.answer.fail("bad-request", call.request.error());
    // Freezing pins the current time. Let go, m_offset is chosen so that now() continues from
    // there: frozen at 5000 with steadyMillis at 9000 it becomes -4000, and 9000 - 4000 is 5000
    // again. Asking for the state already in force touches neither value.
    if (frozen && !m_frozen)
        m_frozenAt = now();
    else if (!frozen && m_frozen)
        m_offset = static_cast<int64_t>(m_frozenAt) - steadyMillis(); // carry on without a jump
    // Set only now, because now() above depends on it and has to read the clock as it was.
    m_frozen = frozen;
    JsonWriter& w = call.answer.ok();
    w.Key("now");
    w.Uint64(wallNow());
}

void EmulatorServer::emuAdvance(Call& call) {
    int64_t ms = 0;
    if (!call.request.integer("ms", -INT32_MAX, INT32_MAX, ms))
        return call.answer.fail("bad-request", call.request.error());
    // A step back is the host's wall clock set back: the devices keep their time.
    if (ms < 0) {
        // With the clock at 10000, -3000 gives a wall time of 7000. The offset stays, so a later
        // advance of 1000 shows 8000.
        m_wallOffset += ms;
        JsonWriter& w = call.answer.ok();
        w.Key("now");
        w.Uint64(wallNow());
        return;
    }
    // The step goes where now() looks: into the frozen time, or into the offset of the running
    // clock.
    if (m_frozen)
        m_frozenAt += static_cast<uint64_t>(ms);
    else
        m_offset += ms;
    // handleLine advanced the models before the step was made, so they have to be taken through it
    // here.
    for (auto& [word, slot] : m_devices)
        slot.model->advanceTo(now());
    JsonWriter& w = call.answer.ok();
    w.Key("now");
    w.Uint64(wallNow());
}

void EmulatorServer::emuShutdown(Call& call) {
    // Only a mark: run finishes its current round and then sends the answers that are still
    // queued.
    m_stopping = true;
    call.answer.ok();
}

void EmulatorServer::emuDetach(Call& call) {
    DeviceSlot& slot = *call.slot;
    if (!slot.attached)
        return call.answer.fail("not-found", "the device is not attached");
    // Model, faults and log survive in the slot, so the next attach continues with the same device
    // unless it asks for a fresh one.
    leaveBus(slot);
    slot.attached = false;
    call.answer.ok();
}

void EmulatorServer::emuMode(Call& call) {
    std::string text;
    Mode mode = Mode::Normal;
    if (!call.request.text("mode", text))
        return call.answer.fail("bad-request", call.request.error());
    if (!modeFromName(text, mode))
        return call.answer.fail("bad-request", "unknown mode \"" + text + "\" (boot, normal or test)");
    call.slot->model->setMode(mode);
    // On the bus, a mode switch is a new appearance and disconnects the open handles. A detached
    // device just comes up in that mode when attached without one.
    if (call.slot->attached)
        enterBus(*call.slot);
    call.answer.ok();
}

void EmulatorServer::emuReenumerate(Call& call) {
    if (!call.slot->attached)
        return call.answer.fail("not-found", "the device is not attached");
    enterBus(*call.slot);
    call.answer.ok();
}

void EmulatorServer::emuFault(Call& call) {
    Request& request = call.request;
    DeviceSlot& slot = *call.slot;
    FaultSpec fault;
    // Defaults for the optional members: any command, one request, and no given length or reply
    // command.
    int64_t command = -1, count = 1, length = -1, replyCommand = -1;
    if (!request.text("fault", fault.kind) || !request.optionalInteger("command", 0, 255, command) ||
        !request.optionalInteger("count", 0, 1000000, count) ||
        !request.optionalInteger("length", 0, 255, length) ||
        !request.optionalInteger("replyCommand", 0, 255, replyCommand))
        return call.answer.fail("bad-request", request.error());
    fault.command = static_cast<int>(command);
    fault.count = static_cast<int>(count);
    fault.length = static_cast<int>(length);
    fault.replyCommand = static_cast<int>(replyCommand);
    // Busy opens and stalls are kept by the server and the other kinds by the model, so clearing
    // has to reach both.
    if (fault.kind == "clear") {
        slot.model->clearFaults();
        slot.busyOpens = 0;
        slot.stallAfter = -1;
    } else if (fault.kind == "busy") {
        // A count of 0 is taken as 1 here: a busy fault always runs out.
        slot.busyOpens = fault.count > 0 ? fault.count : 1;
    } else if (fault.kind == "stall") {
        // The count is how many requests still pass: 0 stalls the very next one, and the default
        // of 1 stalls the second.
        slot.stallAfter = static_cast<int>(count);
    } else {
        std::vector<Bytes> queueNow;
        std::string error;
        if (!slot.model->addFault(fault, queueNow, error))
            return call.answer.fail("bad-request", error);
        // Stale messages a model hands over are queued as if they had been sent earlier: in the
        // reply pipe, or in the input queue of the last HID interface. A HID model therefore has
        // to list at least one interface, since back() on an empty list is undefined.
        for (Bytes& message : queueNow) {
            if (slot.model->bus() == Bus::UsbPipe) {
                slot.pipe.push_back(std::move(message));
            } else {
                auto interfaces = slot.model->hidInterfaces();
                slot.input[interfaces.back().number].push_back(std::move(message));
            }
        }
    }
    call.answer.ok();
}

void EmulatorServer::emuState(Call& call) {
    bool image = false;
    if (!call.request.flag("image", image))
        return call.answer.fail("bad-request", call.request.error());
    JsonWriter& w = call.answer.ok();
    w.Key("attached");
    w.Bool(call.slot->attached);
    // Counts messages in the USB reply pipe only; waiting HID reports are not included.
    w.Key("pending");
    w.Uint64(call.slot->pipe.size());
    w.Key("state");
    call.slot->model->writeState(w, image);
}

void EmulatorServer::emuSet(Call& call) {
    // Presence has to be settled first because value() may not be asked for a missing member. What
    // the value holds is for applyState to judge.
    if (!call.request.has("state"))
        return call.answer.fail("bad-request", "\"state\" must be an object");
    std::string error;
    if (!call.slot->model->applyState(call.request.value("state"), error))
        return call.answer.fail("bad-request", error);
    call.answer.ok();
}

void EmulatorServer::emuLog(Call& call) {
    bool clear = false;
    if (!call.request.flag("clear", clear))
        return call.answer.fail("bad-request", call.request.error());
    JsonWriter& w = call.answer.ok();
    w.Key("requests");
    w.StartArray();
    for (const LogEntry& e : call.slot->log) {
        w.StartObject();
        w.Key("seq");
        w.Uint64(e.seq);
        w.Key("time");
        w.Uint64(e.time);
        w.Key("op");
        w.String(e.op.c_str());
        w.Key("data");
        w.String(e.data.c_str());
        w.Key("message");
        w.String(e.message.c_str());
        w.Key("command");
        w.Int(e.command);
        w.Key("reply");
        w.String(e.reply.c_str());
        w.Key("result");
        w.String(e.result.c_str());
        w.EndObject();
    }
    w.EndArray();
    // Cleared after the entries have been written, so the caller receives what it removes.
    // Sequence numbers carry on.
    if (clear)
        call.slot->log.clear();
}

// ---------------------------------------------------------------------------
// Socket

bool EmulatorServer::listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    // The path has to be shorter than sun_path, so that the zeroed address keeps a terminating NUL
    // behind the copied bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path is empty or too long";
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as "not a socket" and is refused
    // rather than removed, even when it points to one.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        ::unlink(path.c_str()); // left behind by an emulator that died
    }
    // Non-blocking, because run accepts in a loop until accept4 fails; a blocking socket would
    // halt the server there.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The text is made before close, which may change errno.
        error = std::string("bind ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Set only on success, as the destructor removes the socket file whenever m_listenFd is valid.
    m_listenFd = fd;
    m_path = path;
    return true;
}

bool EmulatorServer::flush(Connection& c) {
    // Sends until nothing is left or the socket is full; the rest stays in c.out until poll
    // reports room. False tells the caller to drop the connection. MSG_NOSIGNAL turns a vanished
    // reader into an error instead of a SIGPIPE that would end the process.
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return c.out.size() <= kMaxOutput; // a client that never reads is dropped
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

// Reads what arrived and answers every complete line. False: drop it.
bool EmulatorServer::serviceConnection(Connection& c) {
    char buffer[65536];
    // Reads until the socket has nothing more, handling the lines of each receive before the next
    // one.
    for (;;) {
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        // The end of input drops the connection together with unsent answers, so a client has to
        // keep its sending side open until it has read them.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        c.in.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // A receive may bring several requests or half a one. Whole lines are taken from start on,
        // and what is left stays in c.in until its newline arrives.
        for (;;) {
            size_t end = c.in.find('\n', start);
            if (end == std::string::npos)
                break;
            std::string line = c.in.substr(start, end - start);
            start = end + 1;
            // This newline ends the line that was too long: its tail is thrown away, and normal
            // reading starts again with the next line.
            if (c.discarding) {
                c.discarding = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || c.session.stalled)
                continue; // a stalled connection is only read, to see it close
            // The request may itself stall the session, which is why stalled is tested again
            // before anything is added to c.out.
            const std::string answer = handleLine(c.session, line);
            if (c.session.stalled)
                continue;
            c.out += answer;
            c.out += '\n';
        }
        c.in.erase(0, start);
        if (c.in.size() > kMaxLine) {
            // An endless line: answer once and skip to its end.
            c.in.clear();
            // For a line of 3 MiB, crossing the limit the first time gives the one answer; later
            // crossings only empty the buffer again.
            if (!c.discarding)
                c.out += "{\"ok\":false,\"error\":\"bad-request\",\"message\":\"request line too long\"}\n";
            c.discarding = true;
        }
    }
    return flush(c);
}

int EmulatorServer::run(int stopFd) {
    while (!m_stopping) {
        // Built anew each round: index 0 is the listening socket, 1 the stop descriptor and i + 2
        // connection i. poll ignores a negative descriptor, so a stopFd of -1 means there is none.
        std::vector<pollfd> fds;
        fds.push_back({m_listenFd, POLLIN, 0});
        fds.push_back({stopFd, POLLIN, 0});
        // POLLOUT is asked for only while output waits; an idle socket is nearly always writable,
        // and poll would return at once each time.
        for (const Connection& c : m_connections)
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "zvr-emulator: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (stopFd >= 0 && (fds[1].revents & POLLIN))
            break;
        std::vector<bool> keep(m_connections.size(), true);
        // m_connections must not change in this loop, or its indices would no longer fit fds and
        // keep. Removal and accepting follow after it.
        for (size_t i = 0; i < m_connections.size(); ++i) {
            short events = fds[i + 2].revents;
            // A hang-up or error goes the same way as input, since recv then tells how the
            // connection ended. Output needs no second case here, as serviceConnection finishes
            // with flush.
            if (events & (POLLIN | POLLHUP | POLLERR))
                keep[i] = serviceConnection(m_connections[i]);
            else if (events & POLLOUT)
                keep[i] = flush(m_connections[i]);
        }
        // Backwards, so that an erase shifts only connections already looked at.
        for (size_t i = m_connections.size(); i-- > 0;) {
            if (!keep[i]) {
                // Has to come before the erase, while the session ID can still be read; it frees
                // the devices for the next client.
                releaseHandles(m_connections[i].session.id);
                ::close(m_connections[i].fd);
                m_connections.erase(m_connections.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            // Takes all waiting clients; with none left accept4 fails and ends the loop. Each gets
            // a new session ID, by which its handles are found again.
            for (;;) {
                int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                Connection c;
                c.fd = fd;
                c.session.id = m_nextSession++;
                m_connections.push_back(std::move(c));
            }
        }
    }
    // Give the last answers (the shutdown's own) a chance to leave.
    for (Connection& c : m_connections) {
        // Sending blocks again, but for no longer than about a second per call. When the limit
        // passes, send reports EAGAIN and flush gives up, so a client that does not read cannot
        // hold up the exit for good.
        int flags = ::fcntl(c.fd, F_GETFL);
        ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval limit{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        flush(c);
    }
    return 0;
}

} // namespace zvremu

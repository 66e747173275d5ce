#pragma once

#include "DeviceModel.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zvremu {

// The socket side of the emulator: protocol version 1 for zvr, the "emu."
// control operations for tests, bus presence, handles and the reply queues.
// Single-threaded; every request is answered at once.
class EmulatorServer {
public:
    static constexpr int kProtocolVersion = 1;

    // Per connection: the protocol starts with a hello.
    struct Session {
        bool greeted = false;
        uint64_t id = 0; // 0: a caller in process, whose handles no socket close releases
        // A "stall" fault fired on this connection: its request stays
        // unanswered and nothing more it sends is served, until it closes.
        bool stalled = false;
    };

    EmulatorServer();
    ~EmulatorServer();
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;

    bool listen(const std::string& path, std::string& error);
    // Serves until stop() or an "emu.shutdown"; stopFd (or -1) wakes the loop
    // when it becomes readable (signals). Removes the socket file on return.
    int run(int stopFd);
    void stop() { m_stopping = true; }

    // Attach a device as "--attach" does; also used by tests in process.
    bool attach(const std::string& word, const std::string& mode, std::string& error);

    // One request line in, one answer line out (without the line feed).
    std::string handleLine(Session& session, const std::string& line);

    // The emulator's clock in ms: steady time unless frozen, plus advances.
    uint64_t now() const;

private:
    struct LogEntry {
        uint64_t seq = 0;
        uint64_t time = 0;
        std::string op{};
        std::string data{};
        std::string message{};
        int command = -1;
        std::string reply{};
        std::string result{};
    };

    struct DeviceSlot {
        std::unique_ptr<DeviceModel> model;
        bool attached = false;
        uint64_t generation = 0;
        int usbHandle = 0;
        std::map<int, int> hidHandles; // interface number -> handle
        std::deque<Bytes> pipe;        // replies waiting on pipe 1
        std::map<int, std::deque<Bytes>> input;
        int busyOpens = 0;
        int stallAfter = -1; // device requests served before a stall; -1: none armed
        std::deque<LogEntry> log;
        uint64_t logSeq = 0;
    };

    struct Handle {
        std::string device;
        uint64_t generation = 0;
        bool usb = true;
        int interfaceNumber = 0;
        uint64_t session = 0; // the connection that opened it
    };

    struct Connection {
        int fd = -1;
        Session session;
        std::string in;
        std::string out;
        bool discarding = false; // skipping the rest of an over-long line
    };

    class Request;
    class Answer;

    // What one request is served with: the dispatcher fills in the handle
    // number or the device slot when the op's table entry asks for it.
    struct Call {
        const std::string& op;
        Request& request;
        Answer& answer;
        int64_t handle = 0;
        DeviceSlot* slot = nullptr;
    };
    enum class Needs { Nothing, Handle, Device };
    struct OpEntry {
        const char* name;
        void (EmulatorServer::*handler)(Call& call);
        Needs needs;
    };
    static const OpEntry kOps[];
    static const OpEntry* findOp(const std::string& name);

    void hello(Session& session, Request& request, Answer& answer);
    void dispatch(const std::string& op, Request& request, Answer& answer);

    void usbFind(Call& call);
    void usbOpen(Call& call);
    void usbClose(Call& call);
    void usbWrite(Call& call);
    void usbRead(Call& call);
    void usbReenumerate(Call& call);
    void hidEnumerate(Call& call);
    void hidOpen(Call& call);
    void hidClose(Call& call);
    void hidWrite(Call& call);
    void hidSetFeature(Call& call);
    void hidSend(Call& call, bool feature);
    void hidRead(Call& call);
    void hidGetFeature(Call& call);
    void emuAttach(Call& call);
    void emuList(Call& call);
    void emuClock(Call& call);
    void emuAdvance(Call& call);
    void emuShutdown(Call& call);
    void emuDetach(Call& call);
    void emuMode(Call& call);
    void emuReenumerate(Call& call);
    void emuFault(Call& call);
    void emuState(Call& call);
    void emuSet(Call& call);
    void emuLog(Call& call);

    static LogEntry exchangeEntry(const std::string& op, const Bytes& data, const Exchange& exchange,
                                  bool ok);

    DeviceSlot* attachedUsb(uint16_t vid, uint16_t pid);
    // Null with the error written when the handle cannot be used.
    DeviceSlot* useHandle(int64_t handle, bool usb, Handle*& found, Answer& answer);
    DeviceSlot* slotFor(Request& request, Answer& answer);
    void leaveBus(DeviceSlot& slot);
    void enterBus(DeviceSlot& slot);
    void record(DeviceSlot& slot, LogEntry entry);
    // What the kernel does for a process that exits: every handle the
    // connection opened is closed.
    void releaseHandles(uint64_t session);
    static std::string hidPath(const std::string& device, uint64_t generation, int interfaceNumber);

    int64_t steadyMillis() const;
    bool serviceConnection(Connection& connection);
    bool flush(Connection& connection);

    std::map<std::string, DeviceSlot> m_devices;
    std::vector<std::string> m_order; // attach order, for listings
    std::map<int64_t, Handle> m_handles;
    bool m_stallNow = false; // set by dispatch: the request in hand stalls its connection
    int64_t m_nextHandle = 1;
    uint64_t m_nextSession = 1;
    uint64_t m_nextGeneration = 1;

    std::chrono::steady_clock::time_point m_start;
    bool m_frozen = false;
    uint64_t m_frozenAt = 0;
    int64_t m_offset = 0; // advances and the carry-over of a frozen spell
    // Steps back of the wall clock hosts read (emu.clock); the devices' own
    // clocks never run backwards.
    int64_t m_wallOffset = 0;
    uint64_t wallNow() const;

    int m_listenFd = -1;
    std::string m_path;
    std::vector<Connection> m_connections;
    bool m_stopping = false;
};

} // namespace zvremu

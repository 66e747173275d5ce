#pragma once

#include "devices/DeviceBase.h"
#include "operations/FirmwareUpdate.h"
#include "server/DeviceSnapshots.h"
#include "server/FirmwareRelay.h"
#include "server/LiveMessages.h"
#include "server/RequestSequencer.h"
#include "server/WebSocketManager.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class DeviceConnectionTask;
class KeyboardWorker;
struct lws;
struct lws_context;
struct lws_protocols;
struct lws_sorted_usec_list;

// The server face of zvr: one libwebsockets context, the periodic tasks and
// the loop that alternates between them on one thread. One object owns all
// of it: the clients, the request sequencer, the keyboard's worker and the
// tasks. The libwebsockets callbacks find it through their vhost's user
// pointer (of), everything else is handed it.
class ZelvarServer {
public:
    static constexpr int kDefaultPort = 7681;
    static constexpr unsigned long kFlashingWaitMillis = 25;
    static constexpr unsigned long kConnectionTaskPeriodMillis = 300;
    // Between passes while no device of ours is attached and no watch tells
    // when one comes: each pass looks at the whole bus.
    static constexpr unsigned long kIdleConnectionTaskPeriodMillis = 2000;
    static constexpr unsigned long kNotifyIntervalMillis = 100;
    // Between passes while no client is connected: nobody looks, and the
    // device watch (or a client connecting) asks for a pass at once.
    static constexpr unsigned long kRestConnectionTaskPeriodMillis = 2000;
    // The firmware update's own bounds (operations/FirmwareUpdate.h).
    static constexpr unsigned int kMaxFirmwareFileSize = FirmwareUpdate::kMaxFileSize;
    static constexpr int kFlashSwitchAttempts = FirmwareUpdate::kSwitchAttempts;
    static constexpr unsigned long kBootSettleMillis = FirmwareUpdate::kBootSettleMillis;
    // How long the loop goes on writing after an update that outlived a stop.
    static constexpr unsigned long kFinalFlushMillis = 1000;
    // How long the clients have to answer the close frame of a stopping server.
    static constexpr unsigned long kCloseMillis = 1000;
    // A connection that has not sent its whole request head (or finished
    // its handshake) by then is closed: half-open connections must not hold
    // descriptors for long.
    static constexpr unsigned int kHandshakeTimeoutSeconds = 5;
    // Descriptors kept back from the connections for the devices, session
    // and firmware files and the emulator socket; beyond the rest no
    // connection is accepted until one closes. Without the reserve, accept
    // failed at the process limit again and again and the loop spun on it.
    static constexpr unsigned int kReservedDescriptors = 64;
    // However high the limit: a desktop companion has a few clients.
    static constexpr unsigned int kMaxConnections = 1024;
    // Connections (all of the library's descriptors) allowed under `limit`.
    static unsigned int connectionLimit(unsigned int descriptorLimit);

    using FlashProgress = std::function<void(const std::string& deviceName, int done, int total)>;
    using FlashResultFunction = std::function<void(const std::string& deviceName, DeviceBase::FlashResult)>;

    struct Options {
        int port = kDefaultPort;
        // Empty: loopback only (127.0.0.1 and ::1).
        std::string listenAddress;
        // Web origins accepted besides the loopback ones.
        std::vector<std::string> allowedOrigins;
        // Called once the server listens, before the loop starts.
        std::function<void()> onListening;
    };

    ZelvarServer();
    explicit ZelvarServer(Options options);
    ~ZelvarServer();
    ZelvarServer(const ZelvarServer&) = delete;
    ZelvarServer& operator=(const ZelvarServer&) = delete;

    // The server whose vhost the connection belongs to.
    static ZelvarServer& of(lws* wsi);

    void setOptions(const Options& options) { m_options = options; }
    const Options& options() const { return m_options; }

    // False when the server could not start (it could not listen).
    bool runSync();
    void run();
    // Clears the running flag and writes to the stop event, both safe from a
    // signal handler; the loop wakes at once and tears down after a firmware
    // update in progress has finished.
    void stop();
    // stop(), then waits for the loop thread of run() and for a firmware
    // update that runs without a loop.
    void shutdown();
    bool isRunning() const { return m_isRunning.load(); }

    void startMetrics();
    void stopMetrics();
    bool metricsStarted() const { return m_getMetrics; }
    bool isFlashing() const { return m_isFlashing.load(); }
    // Why the update ended with FlashResult_FileFailed; for the result
    // callback, which runs on the worker that set it.
    const std::string& flashProblem() const { return m_flashProblem; }

    // Starts flashDeviceSync on the worker thread and returns true, unless an
    // update already runs: then nothing changes and it returns false.
    bool flashDevice(const std::string& deviceName, const std::string& path, FlashProgress progress,
                     FlashResultFunction result);
    // The whole update on the calling thread; `result` is called exactly once.
    void flashDeviceSync(const std::string& deviceName, const std::string& path,
                         const FlashProgress& progress, const FlashResultFunction& result);

    // Wakes the loop from another thread so that posted messages go out now.
    void wake();
    // The connection task runs in the loop's next pass (a client came, or a
    // device); safe from any thread.
    void checkDevicesSoon();
    // The connection task tried to open this attached device and failed
    // (no permission, held by another program); loop thread.
    bool openFailed(DeviceBase* device) const;

    // The connected clients and their queues.
    WebSocketManager& clients() { return m_clients; }
    // Holds a client's later requests while one waits for the keyboard.
    RequestSequencer& sequencer() { return m_sequencer; }
    // The worker that serves the keyboard while the loop runs; null
    // otherwise, and keyboard requests then run where they are handled.
    KeyboardWorker* keyboardWorker() const { return m_keyboardWorker.load(); }
    void setKeyboardWorker(KeyboardWorker* worker) { m_keyboardWorker.store(worker); }
    // What the devices message last said of each device.
    DeviceSnapshots& snapshots() { return m_snapshots; }
    LiveMessages& live() { return m_live; }
    FirmwareRelay& firmwareRelay() { return m_firmwareRelay; }

    // Handshake checks shared by the two protocols.
    bool isAllowedHost(const char* host) const;
    bool isAllowedOrigin(const char* origin) const;
    // Both on the headers of a request: every HTTP request and WebSocket
    // handshake, whatever the protocol, must pass it.
    bool isAllowedPeer(lws* wsi) const { return peerRefusal(wsi) == nullptr; }
    // Why isAllowedPeer refuses, in one line that names none of the
    // request's text; null when it does not.
    const char* peerRefusal(lws* wsi) const;
    // A WebSocket upgrade, before libwebsockets picks a protocol: 403 for the
    // peer checks, 400 without our sub-protocol (the library would answer a
    // foreign one by closing and none with a connection that says nothing).
    // Returns 0 to go on, else 1 with the answer written.
    int screenUpgrade(lws* wsi) const;

    // A whole plain-text HTTP answer, status line to body, in one write; the
    // caller then closes the connection. Also where libwebsockets' own status
    // would go out as HTTP/1.0 in an HTML page (a refused handshake).
    static void writeTextAnswer(lws* wsi, int status, const char* phrase, const std::string& text);
    // 403 with the reason of peerRefusal; returns the callback's refusal (1).
    static int refusePeer(lws* wsi, const char* reason);
    // Whether a Sec-WebSocket-Protocol header (a comma-separated list) names
    // the one sub-protocol this server speaks.
    static bool offersOurProtocol(std::string_view header);

    static int writeText(lws* wsi, const char* text, std::size_t length);
    static int writeHttp(lws* wsi, const char* data, std::size_t length);
    static int writeBinary(lws* wsi, const unsigned char* data, std::size_t length);
    // A bare status answer; to a HEAD request, its headers alone.
    static int writeHttpStatus(lws* wsi, unsigned code);
    static bool isHeadRequest(lws* wsi);
    static int serveFile(lws* wsi, const char* path, const char* mimeType);

private:
    bool createContext();
    void runLoop(int connectionId);
    void closeClients(lws_context* context);
    // Waits on the stop event and ends the loop's wait: lws_cancel_service
    // may be called from another thread but not from a signal handler.
    void watchStopEvent();
    // Runs the next pass of the loop once `micros` have passed.
    void scheduleWake(lws_context* context, uint64_t micros);

    std::atomic<lws_context*> m_context{nullptr};
    std::thread m_thread;
    std::thread m_flashThread;
    std::thread m_stopWatcher;
    std::atomic<int> m_stopEvent{-1};
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isFlashing{false};
    // Set by the worker when an update ended; the loop then sends "devices".
    std::atomic<bool> m_flashFinished{false};
    std::atomic<std::thread::id> m_loopThread{};
    std::atomic<bool> m_checkDevices{false};
    bool m_getMetrics = false;
    int m_bioId = -1;
    int m_metricId = -1;
    Options m_options;
    std::string m_flashProblem;
    WebSocketManager m_clients;
    RequestSequencer m_sequencer;
    // Set while the loop runs; a firmware update of the keyboard borrows the
    // device from it.
    std::atomic<KeyboardWorker*> m_keyboardWorker{nullptr};
    // While the loop runs; used on the loop thread only.
    DeviceConnectionTask* m_connectionTask = nullptr;
    DeviceSnapshots m_snapshots;
    LiveMessages m_live;
    FirmwareRelay m_firmwareRelay;
    DeviceBioDataTask m_bioDataTask;
    DeviceMetricsTask m_metricsTask;
    // lws_service blocks until network activity or the next scheduled timer;
    // this timer ends the wait when the next task is due.
    std::unique_ptr<lws_sorted_usec_list> m_wakeTimer;
};

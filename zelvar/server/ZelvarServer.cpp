#include "server/ZelvarServer.h"

#include "Platform.h"
#include "automation/FocusAutomation.h"
#include "console/ZelvarCommand.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardWorker.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvrFile.h"
#include "operations/FirmwareUpdate.h"
#include "server/FirmwareRelay.h"
#include "server/FirmwareUpload.h"
#include "server/HtmlProtocol.h"
#include "server/LiveMessages.h"
#include "server/ServerMessages.h"
#include "server/WebSocketProtocol.h"
#include "server/WebSocketProtocolV0.h"
#include "sessions/ZelvarSessionManager.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceConnectionTask.h"
#include "tasks/DeviceMetricsTask.h"
#include "tasks/ZelvarTaskManager.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned int kWebSocketRxBufferSize = 65535;
// Longer Host or Origin headers are refused.
constexpr std::size_t kMaxHeaderLength = 256;

void onWakeTimer(lws_sorted_usec_list_t*) {}

void blockInterrupts(sigset_t& previous) {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "host" or "host:port", the host possibly a bracketed IPv6 literal.
bool splitHostPort(const std::string& text, std::string& host) {
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        return rest.empty() || (rest[0] == ':' && isPortText(rest.substr(1)));
    }
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon == std::string::npos)
        return !host.empty();
    return !host.empty() && isPortText(text.substr(colon + 1));
}

bool isLoopbackHost(const std::string& host) {
    return equalsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

// `problem` says why when the result is FlashResult_FileFailed.
DeviceBase::FlashResult updateDevice(KeyboardWorker* keyboardWorker, const std::string& deviceName,
                                     const std::string& path, const ZelvarServer::FlashProgress& progress,
                                     std::string& problem) {
    std::vector<unsigned char> file;
    const bool read = FirmwareUpdate::readFile(path, file, problem);
    // The container is searched by the device's target, so the device is
    // looked for first.
    DeviceBase* device = DeviceList::findByNameEx(deviceName);
    if (!read)
        return DeviceBase::FlashResult_FileFailed;
    if (device == nullptr) {
        problem = "no device named \"" + deviceName + "\"";
        return DeviceBase::FlashResult_FileFailed;
    }
    // The keyboard's worker waits while the update has the keyboard, and
    // reads it again afterwards: the "devices" message that follows the
    // update is built from what it read.
    KeyboardWorker* worker = dynamic_cast<KeyboardDevice*>(device) != nullptr ? keyboardWorker : nullptr;
    std::unique_lock<std::mutex> claimed;
    if (worker != nullptr)
        claimed = worker->claimDevice();
    struct Reread {
        KeyboardWorker* worker;
        ~Reread() {
            if (worker != nullptr)
                worker->refreshAll();
        }
    } reread{worker};

    const unsigned char* image = nullptr;
    unsigned int size = 0;
    std::unique_ptr<unsigned char[]> fromContainer;
    if (!FirmwareUpdate::selectImage(device, FirmwareUpdate::isContainerName(path), file, fromContainer,
                                     image, size, problem))
        return DeviceBase::FlashResult_FileFailed;
    return FirmwareUpdate::flashDevice(
        device, image, size,
        [&](int done, int total) {
            if (progress)
                progress(deviceName, done, total);
        },
        problem);
}

// Hands every device back, so that a console command (or the next server)
// can take it as soon as this one has gone.
void closeDevices() {
    DeviceList::forEach<DeviceBase*>([](DeviceBase* device) {
        ZelvarDeviceConnection* connection = device->connection();
        if (connection != nullptr && connection->isOpen())
            connection->close();
    });
}

const lws_protocols kProtocols[] = {
    {"http-only", HtmlProtocol::callback, sizeof(HtmlProtocol::Session), 0, 1, nullptr, 0},
    {"zelvar-beta", WebSocketProtocolV0::callback, 0, kWebSocketRxBufferSize, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

ZelvarServer::ZelvarServer() : ZelvarServer(Options()) {}

ZelvarServer::ZelvarServer(Options options)
    : m_options(std::move(options)), m_clients([this] { wake(); }, [this] { checkDevicesSoon(); }),
      m_live(*this), m_firmwareRelay(*this),
      // Clients first, then the session being recorded.
      m_bioDataTask(
          [this](const DeviceBioDataTask::Data& data) {
              m_live.onBioMetrics(data);
              ZelvarSessionManager::onBioMetrics(data);
          },
          [this](const DeviceBioDataTask::RawData& raw) { m_live.onRawBioData(raw); }, kNotifyIntervalMillis),
      // Each mouse streams its own record; the session records all of them together.
      m_metricsTask([this](const DeviceMetricsTask::Data& data) { m_live.onMouseMetrics(data); },
                    kNotifyIntervalMillis),
      m_wakeTimer(std::make_unique<lws_sorted_usec_list_t>()) {}

ZelvarServer::~ZelvarServer() {
    shutdown();
}

ZelvarServer& ZelvarServer::of(lws* wsi) {
    return *static_cast<ZelvarServer*>(lws_get_vhost_user(lws_get_vhost(wsi)));
}

bool ZelvarServer::isAllowedHost(const char* header) const {
    std::string host;
    if (header == nullptr || !splitHostPort(header, host))
        return false;
    if (isLoopbackHost(host))
        return true;
    const std::string& listen = m_options.listenAddress;
    if (listen.empty())
        return false;
    // An IPv6 listen address is named in brackets in a Host header.
    if (listen.find(':') != std::string::npos)
        return equalsIgnoreCase(host, "[" + listen + "]");
    return equalsIgnoreCase(host, listen);
}

bool ZelvarServer::isAllowedOrigin(const char* header) const {
    if (header == nullptr)
        return false;
    const std::string origin = header;
    for (const std::string& allowed : m_options.allowedOrigins)
        if (equalsIgnoreCase(origin, allowed))
            return true;
    std::string rest;
    if (origin.compare(0, 7, "http://") == 0)
        rest = origin.substr(7);
    else if (origin.compare(0, 8, "https://") == 0)
        rest = origin.substr(8);
    else
        return false;
    std::string host;
    return splitHostPort(rest, host) && isLoopbackHost(host);
}

const char* ZelvarServer::peerRefusal(lws* wsi) const {
    // A page of another site that rebinds its name to 127.0.0.1 reaches us
    // with its own name in Host; one served from elsewhere that calls
    // 127.0.0.1 says where it comes from in Origin. A browser sends no Origin
    // on a plain navigation, and neither do other clients.
    char host[kMaxHeaderLength] = {};
    if (lws_hdr_copy(wsi, host, sizeof(host), WSI_TOKEN_HOST) <= 0 || !isAllowedHost(host))
        return "Host not allowed: connect to 127.0.0.1, [::1] or localhost, or to the --listen address";
    char origin[kMaxHeaderLength] = {};
    const int originLength = lws_hdr_copy(wsi, origin, sizeof(origin), WSI_TOKEN_ORIGIN);
    if (originLength == 0 || (originLength > 0 && isAllowedOrigin(origin)))
        return nullptr;
    return "Origin not allowed: only pages of this server or of an --allow-origin origin may connect";
}

void ZelvarServer::writeTextAnswer(lws* wsi, int status, const char* phrase, const std::string& text) {
    const std::string body = text + "\n";
    const std::string response = "HTTP/1.1 " + std::to_string(status) + " " + phrase +
                                 "\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\n"
                                 "Cache-Control: no-store\r\n"
                                 "Connection: close\r\n\r\n" +
                                 (isHeadRequest(wsi) ? std::string() : body);
    writeHttp(wsi, response.data(), response.size());
}

int ZelvarServer::refusePeer(lws* wsi, const char* reason) {
    writeTextAnswer(wsi, HTTP_STATUS_FORBIDDEN, "Forbidden", reason);
    return 1;
}

bool ZelvarServer::offersOurProtocol(std::string_view header) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view name = header.substr(0, comma);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name == WebSocketProtocol::kProtocolName)
            return true;
        if (comma == std::string_view::npos)
            break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

int ZelvarServer::screenUpgrade(lws* wsi) const {
    if (const char* reason = peerRefusal(wsi))
        return refusePeer(wsi, reason);
    const int length = lws_hdr_total_length(wsi, WSI_TOKEN_PROTOCOL);
    std::string offered(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int copied =
        length > 0 ? lws_hdr_copy(wsi, offered.data(), static_cast<int>(offered.size()), WSI_TOKEN_PROTOCOL)
                   : 0;
    if (copied > 0 && offersOurProtocol(std::string_view(offered.data(), static_cast<std::size_t>(copied))))
        return 0;
    writeTextAnswer(wsi, HTTP_STATUS_BAD_REQUEST, "Bad Request",
                    copied > 0
                        ? "unsupported WebSocket sub-protocol: this server speaks only zelvar-beta"
                        : "no WebSocket sub-protocol asked for: send Sec-WebSocket-Protocol: zelvar-beta");
    return 1;
}

unsigned int ZelvarServer::connectionLimit(unsigned int descriptorLimit) {
    // The library needs a few of its own (listen sockets, its event pipe).
    constexpr unsigned int kFewest = 16;
    if (descriptorLimit < kReservedDescriptors + kFewest)
        return kFewest;
    return std::min(descriptorLimit - kReservedDescriptors, kMaxConnections);
}

bool ZelvarServer::createContext() {
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    // At this many the library stops accepting until a connection closes.
    info.fd_limit_per_thread = connectionLimit(Platform::descriptorLimit());
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    info.port = CONTEXT_PORT_NO_LISTEN;
    // Room for the cookies other local apps leave on this address; a longer
    // head is answered 431 (HtmlProtocol).
    info.max_http_header_data = HtmlProtocol::kHeadBuffer;
    lws_context* context = lws_create_context(&info);
    if (context == nullptr)
        return false;

    // "127.0.0.1" alone would listen on every interface once IPv6 is on, so
    // loopback takes one vhost per address family.
    std::vector<std::pair<const char*, bool>> interfaces;
    if (m_options.listenAddress.empty()) {
        interfaces.push_back({"127.0.0.1", true});
        interfaces.push_back({"::1", false});
    } else {
        const bool isIpv6 = m_options.listenAddress.find(':') != std::string::npos;
        interfaces.push_back({m_options.listenAddress.c_str(), !isIpv6});
    }
    for (const auto& [iface, ipv4Only] : interfaces) {
        lws_context_creation_info vhost;
        std::memset(&vhost, 0, sizeof(vhost));
        vhost.port = m_options.port;
        vhost.iface = iface;
        vhost.protocols = kProtocols;
        // How the callbacks find this server.
        vhost.user = this;
        vhost.vhost_name = iface;
        vhost.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND;
        // The request head is read into a header table, which a connection
        // may hold this long before its request is complete.
        vhost.timeout_secs_ah_idle = kHandshakeTimeoutSeconds;
        if (ipv4Only)
            vhost.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
        if (lws_create_vhost(context, &vhost) == nullptr) {
            lws_context_destroy(context);
            return false;
        }
    }
    m_context.store(context);
    return true;
}

bool ZelvarServer::runSync() {
    lws_set_log_level(LLL_ERR, lwsl_emit_syslog);
    m_isRunning.store(true);
    // Before the server listens: no upload can have begun, and a client
    // that reaches the port finds the leftovers gone.
    FirmwareUpload::sweepLeftovers();
    if (!createContext()) {
        // The caller says why: a raw line first would bury the reason.
        m_isRunning.store(false);
        return false;
    }
    m_loopThread.store(std::this_thread::get_id());
    const int stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stopEvent.store(stopEvent);
    // A stop that came before the event existed is not lost: the watcher
    // looks at the flag first.
    {
        sigset_t previous;
        blockInterrupts(previous);
        m_stopWatcher = std::thread([this] { watchStopEvent(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    Platform::runDevicesChangedListener();
    ZelvarSessionManager::initialize();
    m_metricsTask.setSumCallback(
        [](const DeviceMetricsTask::Data& data) { ZelvarSessionManager::onMouseMetrics(data); });

    auto* keyboard = DeviceList::findByModel<KeyboardDevice*>(DeviceModel_Lumo);
    std::unique_ptr<KeyboardWorker> keyboardWorker;
    if (keyboard != nullptr) {
        keyboardWorker = std::make_unique<KeyboardWorker>(
            *keyboard, [this] { ServerMessages::sendDevicesMessage(*this); },
            [this](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
                ServerMessages::onKeyboardChanged(*this, name, profile, effect, intensity);
            },
            [this] { wake(); });
        keyboardWorker->start();
        m_keyboardWorker.store(keyboardWorker.get());
    }

    DeviceConnectionTask connectionTask(
        [this] {
            m_snapshots.forgetAll();
            ServerMessages::sendDevicesMessage(*this);
        },
        [this](const std::string& name, uint8_t profile, uint8_t dpi) {
            ServerMessages::onMouseChanged(*this, name, profile, dpi);
        },
        [this](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
            ServerMessages::onKeyboardChanged(*this, name, profile, effect, intensity);
        },
        kConnectionTaskPeriodMillis);
    if (KeyboardWorker* worker = keyboardWorker.get()) {
        connectionTask.setDeviceFilter([keyboard](DeviceBase* device) { return device != keyboard; });
        connectionTask.setPassObserver([worker](bool changedHint) { worker->requestPass(changedHint); });
        connectionTask.setIdleBackOff(kIdleConnectionTaskPeriodMillis,
                                      [worker] { return worker->attached(); });
    } else {
        connectionTask.setIdleBackOff(kIdleConnectionTaskPeriodMillis, nullptr);
    }
    connectionTask.setRestPeriod(kRestConnectionTaskPeriodMillis,
                                 [this] { return m_clients.clientCount() == 0 && !m_getMetrics; });
    Platform::setDevicesChangedNotifier([this] { checkDevicesSoon(); });
    const int connectionId = ZelvarTaskManager::add(&connectionTask, 0);
    m_connectionTask = &connectionTask;
    // The devices are opened before the first request is read: one that came
    // right after the start found them closed and was answered "could not
    // read". Until the loop runs, connections wait in the listen queue.
    connectionTask.run();
    if (keyboardWorker != nullptr)
        keyboardWorker->waitForPass();
    // The focus socket is there once the server says it serves, so a
    // `zvr focus set` right after that line reaches it.
    FocusAutomation::start(*this);
    if (m_options.onListening)
        m_options.onListening();
    if (m_getMetrics) {
        m_bioId = ZelvarTaskManager::add(&m_bioDataTask, 0);
        m_metricId = ZelvarTaskManager::add(&m_metricsTask, 0);
    }
    ZelvarSessionManager::setLoggingEnabled(true);

    runLoop(connectionId);
    m_connectionTask = nullptr;
    Platform::setDevicesChangedNotifier(nullptr);

    FocusAutomation::stop();

    // The job in progress ends first: a profile is not left half written.
    m_keyboardWorker.store(nullptr);
    if (keyboardWorker != nullptr)
        keyboardWorker->stop();
    const uint64_t one = 1;
    if (::write(stopEvent, &one, sizeof one) < 0) {
        // Already signalled: the watcher is on its way out.
    }
    if (m_stopWatcher.joinable())
        m_stopWatcher.join();
    m_stopEvent.store(-1);
    ::close(stopEvent);
    lws_context* context = m_context.exchange(nullptr);
    // The timer lives in the context's lists; unlink it before they go.
    lws_sul_cancel(m_wakeTimer.get());
    lws_cancel_service(context);
    lws_context_destroy(context);
    m_loopThread.store(std::thread::id());
    ZelvarSessionManager::shutdown();
    closeDevices();
    Platform::stopDevicesChangedListener();
    ZelvarTaskManager::remove(connectionId);
    // The metrics tasks are process-wide and stay registered only while the
    // loop runs; a later runSync registers them again.
    if (m_getMetrics) {
        ZelvarTaskManager::remove(m_bioId);
        ZelvarTaskManager::remove(m_metricId);
    }
    return true;
}

void ZelvarServer::runLoop(int connectionId) {
    lws_context* context = m_context.load();
    // A stop during a firmware update waits for the update: the device must
    // not be left half flashed, and its progress must still reach the clients.
    bool updateOutlivedStop = false;
    while (m_isRunning.load() || m_isFlashing.load()) {
        if (!m_isRunning.load())
            updateOutlivedStop = true;
        // Read once a pass: an update that ends between two reads would let
        // the tasks report on the device ahead of the list that follows it.
        const bool flashing = m_isFlashing.load();
        // The device list after an update, built here rather than on the
        // worker: the loop owns the devices again, and the message is queued
        // before any request that answers it.
        if (!flashing && m_flashFinished.exchange(false))
            m_firmwareRelay.onFlashFinished();
        // Replies of the keyboard's worker, in the order its jobs ended.
        if (KeyboardWorker* worker = m_keyboardWorker.load())
            worker->runCompletions();
        if (m_checkDevices.exchange(false))
            ZelvarTaskManager::runSoon(connectionId);
        uint64_t waitMicros = static_cast<uint64_t>(kFlashingWaitMillis) * 1000u;
        if (!flashing) {
            ZelvarTaskManager::run(0);
            // To the microsecond: libwebsockets waits in whole milliseconds,
            // rounded down, and woken a fraction early the loop went round
            // with zero waits until the task was due.
            const uint64_t due = ZelvarTaskManager::nextDueMillis();
            const uint64_t now = Platform::getTimeMicros();
            waitMicros = due <= now / 1000u ? 0 : due * 1000u - now;
        }
        m_clients.requestWritable();
        m_clients.beginPass();
        if (waitMicros > 0 && waitMicros < 1000u && !m_clients.hasPendingMessages()) {
            std::this_thread::sleep_for(std::chrono::microseconds(waitMicros));
            continue;
        }
        // A timer already due when libwebsockets looks is run and forgotten
        // before it waits, and the wait is then its own of many seconds: a
        // task already due waits for the next millisecond instead.
        waitMicros = std::max<uint64_t>(waitMicros, 1000u);
        lws_sul_schedule(context, 0, m_wakeTimer.get(), onWakeTimer, static_cast<lws_usec_t>(waitMicros));
        lws_service(context, 0);
    }
    if (m_flashThread.joinable())
        m_flashThread.join();
    if (m_flashFinished.exchange(false))
        m_firmwareRelay.onFlashFinished();
    // The result of that update is still owed to the clients.
    const uint64_t deadline = Platform::getTimeMillis() + kFinalFlushMillis;
    while (updateOutlivedStop && m_clients.hasPendingMessages() && Platform::getTimeMillis() < deadline) {
        m_clients.requestWritable();
        lws_sul_schedule(context, 0, m_wakeTimer.get(), onWakeTimer,
                         static_cast<lws_usec_t>(kFlashingWaitMillis) * LWS_US_PER_MS);
        lws_service(context, 0);
    }
    closeClients(context);
}

void ZelvarServer::closeClients(lws_context* context) {
    // A client is told why the connection ends (1001) instead of seeing it
    // drop; one that does not answer the close is cut off at the deadline.
    WebSocketManager& clients = m_clients;
    clients.setClosing(true);
    const uint64_t deadline = Platform::getTimeMillis() + kCloseMillis;
    while (clients.clientCount() > 0 && Platform::getTimeMillis() < deadline) {
        lws_sul_schedule(context, 0, m_wakeTimer.get(), onWakeTimer,
                         static_cast<lws_usec_t>(kFlashingWaitMillis) * LWS_US_PER_MS);
        lws_service(context, 0);
    }
    clients.setClosing(false);
}

void ZelvarServer::run() {
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { runSync(); });
}

void ZelvarServer::stop() {
    m_isRunning.store(false);
    const int event = m_stopEvent.load();
    if (event >= 0) {
        const uint64_t one = 1;
        if (::write(event, &one, sizeof one) < 0) {
            // The counter is set already: the watcher wakes anyway.
        }
    }
}

void ZelvarServer::watchStopEvent() {
    const int event = m_stopEvent.load();
    while (m_isRunning.load()) {
        pollfd descriptor{event, POLLIN, 0};
        if (::poll(&descriptor, 1, -1) < 0 && errno != EINTR)
            break;
        uint64_t count = 0;
        if (::read(event, &count, sizeof count) < 0) {
            // Nothing to take: a spurious wake-up, or EINTR.
        }
    }
    if (lws_context* context = m_context.load())
        lws_cancel_service(context);
}

void ZelvarServer::shutdown() {
    stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    // A running loop joins the worker itself when it ends; without one, this
    // is the last chance.
    if (m_loopThread.load() == std::thread::id() && m_flashThread.joinable())
        m_flashThread.join();
}

bool ZelvarServer::flashDevice(const std::string& deviceName, const std::string& path, FlashProgress progress,
                               FlashResultFunction result) {
    // Set before the thread exists, so that a second request in the same loop
    // pass finds it set.
    bool idle = false;
    if (!m_isFlashing.compare_exchange_strong(idle, true))
        return false;
    // The previous worker has reported and cleared the flag; at most it is
    // still returning.
    if (m_flashThread.joinable())
        m_flashThread.join();
    // Ctrl-C is the loop's business. Landing on the worker it would cut a
    // settle time short or fail a transfer half way through the image; the
    // worker inherits this mask.
    sigset_t previous;
    blockInterrupts(previous);
    m_flashThread =
        std::thread([this, deviceName, path, progress = std::move(progress), result = std::move(result)] {
            flashDeviceSync(deviceName, path, progress, result);
        });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void ZelvarServer::flashDeviceSync(const std::string& deviceName, const std::string& path,
                                   const FlashProgress& progress, const FlashResultFunction& result) {
    m_isFlashing.store(true);
    m_flashProblem.clear();
    const DeviceBase::FlashResult outcome =
        updateDevice(m_keyboardWorker.load(), deviceName, path, progress, m_flashProblem);
    if (result)
        result(deviceName, outcome);
    m_flashFinished.store(true);
    wake();
    // Last: once it is clear the loop may tear down the context, and the
    // worker must not touch the server after that.
    m_isFlashing.store(false);
}

bool ZelvarServer::openFailed(DeviceBase* device) const {
    return m_connectionTask != nullptr && !m_connectionTask->openFailure(device).empty();
}

void ZelvarServer::checkDevicesSoon() {
    m_checkDevices.store(true);
    wake();
}

void ZelvarServer::wake() {
    if (std::this_thread::get_id() == m_loopThread.load())
        return;
    if (lws_context* context = m_context.load())
        lws_cancel_service(context);
}

void ZelvarServer::startMetrics() {
    if (!m_getMetrics && m_context.load() != nullptr) {
        m_bioId = ZelvarTaskManager::add(&m_bioDataTask, 0);
        m_metricId = ZelvarTaskManager::add(&m_metricsTask, 0);
    }
    m_getMetrics = true;
}

void ZelvarServer::stopMetrics() {
    if (m_getMetrics && m_context.load() != nullptr) {
        ZelvarTaskManager::remove(m_bioId);
        ZelvarTaskManager::remove(m_metricId);
    }
    m_getMetrics = false;
}

int ZelvarServer::writeText(lws* wsi, const char* text, std::size_t length) {
    // Kept between writes of the loop thread: a fresh buffer for a large
    // reply costs its page faults and its zeroing on every write.
    thread_local std::vector<unsigned char> buffer;
    constexpr std::size_t kKeptBytes = 1u << 20;
    if (buffer.size() < LWS_PRE + length)
        buffer.resize(LWS_PRE + length);
    std::memcpy(buffer.data() + LWS_PRE, text, length);
    const int written = lws_write(wsi, buffer.data() + LWS_PRE, length, LWS_WRITE_TEXT);
    if (buffer.capacity() > kKeptBytes)
        std::vector<unsigned char>().swap(buffer); // an outsize message's memory goes back
    return written;
}

int ZelvarServer::writeHttp(lws* wsi, const char* data, std::size_t length) {
    std::vector<unsigned char> buffer(LWS_PRE + length);
    std::memcpy(buffer.data() + LWS_PRE, data, length);
    return lws_write(wsi, buffer.data() + LWS_PRE, length, LWS_WRITE_HTTP_FINAL);
}

int ZelvarServer::writeBinary(lws* wsi, const unsigned char* data, std::size_t length) {
    return lws_write(wsi, const_cast<unsigned char*>(data), length, LWS_WRITE_HTTP_FINAL);
}

int ZelvarServer::writeHttpStatus(lws* wsi, unsigned code) {
    if (!isHeadRequest(wsi))
        return lws_return_http_status(wsi, code, nullptr);
    // The library's status page would follow the headers even for HEAD, and a
    // keep-alive client would read it as the start of its next answer.
    unsigned char headers[LWS_PRE + 512];
    unsigned char* start = headers + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = headers + sizeof(headers);
    if (lws_add_http_header_status(wsi, code, &p, end) ||
        lws_add_http_header_content_length(wsi, 0, &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    return 0;
}

bool ZelvarServer::isHeadRequest(lws* wsi) {
    return lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
}

int ZelvarServer::serveFile(lws* wsi, const char* path, const char* mimeType) {
    return lws_serve_http_file(wsi, path, mimeType, nullptr, 0);
}

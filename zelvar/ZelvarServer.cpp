/*
 * Serves HTTP and WebSocket clients with libwebsockets and runs the device tasks on the same
 * thread. run() starts a thread for runSync(), which opens the listeners, registers the tasks,
 * stays in runLoop() and then takes everything down again. Each round of the loop runs the due
 * tasks, asks for writable callbacks and sleeps in lws_service until network activity, the wake
 * timer or wake(). Other threads reach the loop through the atomic flags and the context pointer,
 * which is null unless the listeners are up.
 */
#include "ZelvarServer.h"

#include "Platform.h"
#include "ZelvarCommand.h"
#include "ZelvarSessionManager.h"
#include "ZelvarTaskManager.h"
#include "protocols/HtmlProtocol.h"
#include "protocols/WebSocketProtocolV0.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceConnectionTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <libwebsockets.h>

#include <cctype>
#include <cstring>
#include <sched.h>
#include <vector>

// Published once all listeners are bound and cleared before the context is destroyed; wake() and
// the metrics switches read null as "no loop to talk to".
std::atomic<lws_context*> ZelvarServer::m_context{nullptr};
std::thread ZelvarServer::m_thread;
std::thread ZelvarServer::m_flashThread;
std::atomic<bool> ZelvarServer::m_isRunning{false};
std::atomic<bool> ZelvarServer::m_isFlashing{false};
// Holds the default id, which matches no running thread, while no loop runs.
std::atomic<std::thread::id> ZelvarServer::m_loopThread{};
// Remembers the wish for metrics even while no loop runs; runSync then does the registering.
bool ZelvarServer::getMetrics = false;
int ZelvarServer::bioId = -1;
int ZelvarServer::metricId = -1;
ZelvarServer::Options ZelvarServer::m_options;

namespace {

// A message larger than this reaches the protocol callback in several pieces.
constexpr unsigned int kWebSocketRxBufferSize = 65535;

DeviceBioDataTask
    bioDataTask([](const DeviceBioDataTask::Data& data) { WebSocketProtocolV0::onBioMetrics(data); },
                [](const DeviceBioDataTask::RawData& raw) { WebSocketProtocolV0::onRawBioData(raw); },
                ZelvarServer::kNotifyIntervalMillis);

DeviceMetricsTask
    metricsTask([](const DeviceMetricsTask::Data& data) { WebSocketProtocolV0::onMouseMetrics(data); },
                ZelvarServer::kNotifyIntervalMillis);

// lws_service blocks until network activity or the next scheduled timer; this
// timer ends the wait when the next task is due.
lws_sorted_usec_list_t g_wakeTimer;
void onWakeTimer(lws_sorted_usec_list_t*) {}

// The casts to unsigned char are needed because std::tolower is undefined for negative values
// other than EOF, which a plain char above 127 can be.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Tests the form only: one to five digits. Empty text fails, so a host followed by a bare colon is
// refused.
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
    // The brackets stay in the result, as isLoopbackHost and isAllowedHost compare with them:
    // "[::1]:8080" gives the host "[::1]" and the rest ":8080". Anything else after the bracket is
    // refused.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        return rest.empty() || (rest[0] == ':' && isPortText(rest.substr(1)));
    }
    // An IPv6 address without brackets fails here: "fe80::1" splits at the first colon into "fe80"
    // and ":1", which is no port.
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon == std::string::npos)
        return !host.empty();
    return !host.empty() && isPortText(text.substr(colon + 1));
}

// Expects the host as splitHostPort returns it, without a port and with IPv6 in brackets.
bool isLoopbackHost(const std::string& host) {
    return equalsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

} // namespace

// libwebsockets reads the table up to the entry with a null name and gives plain HTTP connections
// to the first entry, so the order matters. The HTTP entry has a Session allocated for each
// connection; the WebSocket entry has none.
const lws_protocols ZelvarServer::m_protocols[] = {
    {"http-only", HtmlProtocol::callback, sizeof(HtmlProtocol::Session), 0, 1, nullptr, 0},
    {"zelvar-beta", WebSocketProtocolV0::callback, 0, kWebSocketRxBufferSize, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void ZelvarServer::initialize() {}

// Accepts loopback names whatever the server listens on, and otherwise just the configured listen
// address. The port is checked for form but not compared with the server's own.
bool ZelvarServer::isAllowedHost(const char* header) {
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

// The configured origins are compared as a whole, scheme and port included. Failing that, an http
// or https origin passes when its host is loopback, on any port: "localhost:3000" after the scheme
// passes, "localhost.example" does not, since the whole host must match.
bool ZelvarServer::isAllowedOrigin(const char* header) {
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
    // A path after the host would become part of the host text or spoil the port, so such an
    // origin is refused too.
    std::string host;
    return splitHostPort(rest, host) && isLoopbackHost(host);
}

bool ZelvarServer::createContext() {
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    // With explicit vhosts the context itself opens no port; each listener is added below as a
    // vhost of its own.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    // An id of -1 tells the library to leave the process's group and user as they are.
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    info.port = CONTEXT_PORT_NO_LISTEN;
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
        // The pointer refers into m_options, so the listen address must not change while the
        // vhosts are being created.
        interfaces.push_back({m_options.listenAddress.c_str(), !isIpv6});
    }
    for (const auto& [iface, ipv4Only] : interfaces) {
        lws_context_creation_info vhost;
        std::memset(&vhost, 0, sizeof(vhost));
        vhost.port = m_options.port;
        vhost.iface = iface;
        vhost.protocols = m_protocols;
        vhost.vhost_name = iface;
        // Makes a port that cannot be bound an error here instead of a server that runs without
        // its listener.
        vhost.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND;
        if (ipv4Only)
            vhost.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
        if (lws_create_vhost(context, &vhost) == nullptr) {
            // It is all or nothing: destroying the context also closes a vhost that was already
            // created, so with the two loopback addresses both must bind.
            lws_context_destroy(context);
            return false;
        }
    }
    m_context.store(context);
    return true;
}

// Blocks the calling thread until the loop has ended, and makes that thread the loop thread. The
// teardown after runLoop() runs here as well.
void ZelvarServer::runSync() {
    lws_set_log_level(LLL_ERR, lwsl_emit_syslog);
    m_isRunning.store(true);
    if (!createContext()) {
        m_isRunning.store(false);
        ZelvarCommand::print(L"ERROR: Unable to create websocket context");
        return;
    }
    m_loopThread.store(std::this_thread::get_id());
    Platform::runDevicesChangedListener();
    ZelvarSessionManager::initialize();

    DeviceConnectionTask connectionTask(
        [] { WebSocketProtocolV0::sendDevicesMessage(); },
        [](const std::string& name, uint8_t profile, uint8_t dpi) {
            WebSocketProtocolV0::onMouseChanged(name, profile, dpi);
        },
        [](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
            WebSocketProtocolV0::onKeyboardChanged(name, profile, effect, intensity);
        },
        kConnectionTaskPeriodMillis);
    const int connectionId = ZelvarTaskManager::add(&connectionTask, 0);
    // Covers metrics asked for before the loop existed. While a context exists, startMetrics()
    // registers the tasks itself.
    if (getMetrics) {
        bioId = ZelvarTaskManager::add(&bioDataTask, 0);
        metricId = ZelvarTaskManager::add(&metricsTask, 0);
    }
    ZelvarSessionManager::setLoggingEnabled(true);

    runLoop();

    // Taken out before the teardown, so that later wake() calls find null instead of a context
    // about to go.
    lws_context* context = m_context.exchange(nullptr);
    // The timer lives in the context's lists; unlink it before they go.
    lws_sul_cancel(&g_wakeTimer);
    lws_cancel_service(context);
    lws_context_destroy(context);
    m_loopThread.store(std::thread::id());
    ZelvarSessionManager::shutdown();
    Platform::stopDevicesChangedListener();
    ZelvarTaskManager::remove(connectionId);
    // The metrics tasks are process-wide and stay registered only while the
    // loop runs; a later runSync registers them again.
    if (getMetrics) {
        ZelvarTaskManager::remove(bioId);
        ZelvarTaskManager::remove(metricId);
    }
}

// Ends only when the server is stopped and no firmware update runs.
void ZelvarServer::runLoop() {
    lws_context* context = m_context.load();
    // A stop during a firmware update waits for the update: the device must
    // not be left half flashed, and its progress must still reach the clients.
    while (m_isRunning.load() || m_isFlashing.load()) {
        uint64_t wait = kFlashingWaitMillis;
        // Tasks rest while flashing; only the network is served, with a fixed wait. Otherwise the
        // task manager tells how long the loop may sleep.
        if (!m_isFlashing.load())
            wait = ZelvarTaskManager::run(0);
        // The cap also bounds how long a stop() goes unnoticed, since stop() does not wake the
        // loop.
        if (wait > kMaxWaitMillis)
            wait = kMaxWaitMillis;
        WebSocketProtocolV0::m_manager.requestWritable();
        // Set anew in each round, because the wait changes with the tasks.
        lws_sul_schedule(context, 0, &g_wakeTimer, onWakeTimer,
                         static_cast<lws_usec_t>(wait) * LWS_US_PER_MS);
        lws_service(context, 0);
        sched_yield();
    }
    // The update is over by now, but its thread object stays joinable until joined, and destroying
    // or reassigning a joinable std::thread ends the process.
    if (m_flashThread.joinable())
        m_flashThread.join();
}

// A thread whose loop has ended still counts as joinable, so another run() takes effect only after
// shutdown() has joined it.
void ZelvarServer::run() {
    if (m_thread.joinable())
        return;
    m_thread = std::thread(runSync);
}

// Only clears the flag; shutdown() also waits for the thread.
void ZelvarServer::stop() {
    m_isRunning.store(false);
}

void ZelvarServer::shutdown() {
    stop();
    // A thread that joins itself gets an exception from std::thread, so a call from the loop
    // thread only asks for the stop.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Ends the wait in lws_service early from another thread. On the loop thread this is needless: the
// loop is not waiting then and works out its next wait anyway.
void ZelvarServer::wake() {
    if (std::this_thread::get_id() == m_loopThread.load())
        return;
    if (lws_context* context = m_context.load())
        lws_cancel_service(context);
}

void ZelvarServer::startMetrics() {
    // The check of getMetrics keeps a second call from registering the tasks twice.
    if (!getMetrics && m_context.load() != nullptr) {
        bioId = ZelvarTaskManager::add(&bioDataTask, 0);
        metricId = ZelvarTaskManager::add(&metricsTask, 0);
    }
    getMetrics = true;
}

void ZelvarServer::stopMetrics() {
    // The ids are valid only while the tasks are registered, so without a context just the wish is
    // withdrawn.
    if (getMetrics && m_context.load() != nullptr) {
        ZelvarTaskManager::remove(bioId);
        ZelvarTaskManager::remove(metricId);
    }
    getMetrics = false;
}

int ZelvarServer::writeText(lws* wsi, const char* text, std::size_t length) {
    // lws_write puts its frame header into the LWS_PRE bytes before the payload, so the text is
    // copied behind a gap of that size.
    std::vector<unsigned char> buffer(LWS_PRE + length);
    std::memcpy(buffer.data() + LWS_PRE, text, length);
    return lws_write(wsi, buffer.data() + LWS_PRE, length, LWS_WRITE_TEXT);
}

int ZelvarServer::writeHttp(lws* wsi, const char* data, std::size_t length) {
    std::vector<unsigned char> buffer(LWS_PRE + length);
    std::memcpy(buffer.data() + LWS_PRE, data, length);
    // The FINAL flag marks this as the last piece of the body, so the whole body has to come in
    // one call.
    return lws_write(wsi, buffer.data() + LWS_PRE, length, LWS_WRITE_HTTP_FINAL);
}

int ZelvarServer::writeBinary(lws* wsi, const unsigned char* data, std::size_t length) {
    // Sends from the caller's buffer without a copy; the cast is there because lws_write takes a
    // non-const pointer.
    return lws_write(wsi, const_cast<unsigned char*>(data), length, LWS_WRITE_HTTP_FINAL);
}

int ZelvarServer::writeHttpStatus(lws* wsi, unsigned code) {
    return lws_return_http_status(wsi, code, nullptr);
}

int ZelvarServer::serveFile(lws* wsi, const char* path, const char* mimeType) {
    return lws_serve_http_file(wsi, path, mimeType, nullptr, 0);
}

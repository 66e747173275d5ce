#include "console/ServerClient.h"

#include "SystemCheck.h"
#include "server/WebSocketProtocol.h"

#include <libwebsockets.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Exchange {
    std::string request;
    const char* answerType = nullptr;
    std::string received;
    rapidjson::Document* answer = nullptr;
    bool sent = false;
    bool done = false;
    bool failed = false;
    bool refused = false;
    std::string problem;
    std::string id;
};

int callback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t length) {
    auto* exchange = static_cast<Exchange*>(lws_context_user(lws_get_context(wsi)));
    switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        lws_callback_on_writable(wsi);
        break;
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
        if (exchange->sent)
            break;
        std::vector<unsigned char> buffer(LWS_PRE + exchange->request.size());
        std::memcpy(buffer.data() + LWS_PRE, exchange->request.data(), exchange->request.size());
        if (lws_write(wsi, buffer.data() + LWS_PRE, exchange->request.size(), LWS_WRITE_TEXT) < 0) {
            exchange->failed = true;
            exchange->problem = "the request could not be sent";
            return -1;
        }
        exchange->sent = true;
        break;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        exchange->received.append(static_cast<const char*>(in), length);
        if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0)
            break;
        rapidjson::Document message;
        message.Parse(exchange->received.data(), exchange->received.size());
        exchange->received.clear();
        if (message.HasParseError() || !message.IsObject())
            break;
        const auto type = message.FindMember("type");
        const auto id = message.FindMember("requestId");
        if (type == message.MemberEnd() || !type->value.IsString() || id == message.MemberEnd() ||
            !id->value.IsString() || exchange->id != id->value.GetString())
            break;
        if (std::strcmp(type->value.GetString(), "error") == 0) {
            const auto text = message.FindMember("message");
            exchange->failed = true;
            exchange->refused = true;
            exchange->problem = text != message.MemberEnd() && text->value.IsString()
                                    ? text->value.GetString()
                                    : "the server refused it";
            return -1;
        }
        if (std::strcmp(type->value.GetString(), exchange->answerType) == 0) {
            exchange->answer->Swap(message);
            exchange->done = true;
            return -1; // closes the connection
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        exchange->failed = true;
        exchange->problem = in != nullptr ? std::string("cannot connect: ") + static_cast<const char*>(in)
                                          : std::string("cannot connect");
        break;
    case LWS_CALLBACK_CLIENT_CLOSED:
        if (!exchange->done && !exchange->failed) {
            exchange->failed = true;
            exchange->problem = "the server closed the connection";
        }
        break;
    default:
        break;
    }
    return 0;
}

// lws_service waits for the network or a timer only: the timer lets the
// deadline be looked at while the server is silent.
constexpr lws_usec_t kTickMicros = 100 * LWS_US_PER_MS;
void onTick(lws_sorted_usec_list_t*) {}

const lws_protocols kProtocols[] = {
    {WebSocketProtocol::kProtocolName, callback, 0, 64 * 1024, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

bool ServerClient::exchange(int port, const std::string& request, const char* answerType,
                            rapidjson::Document& answer, std::string& problem, bool* refused) {
    Exchange exchange;
    // Our own id, so that other clients' replies pass us by.
    exchange.id =
        "zvr-console-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    rapidjson::Document document;
    document.Parse(request.data(), request.size());
    if (document.HasParseError() || !document.IsObject()) {
        problem = "the request is no JSON object";
        return false;
    }
    document.RemoveMember("id");
    document.AddMember("id", rapidjson::Value(exchange.id.c_str(), document.GetAllocator()),
                       document.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    exchange.request.assign(text.GetString(), text.GetSize());
    exchange.answerType = answerType;
    exchange.answer = &answer;

    lws_set_log_level(LLL_ERR, lwsl_emit_syslog);
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.user = &exchange;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        problem = "no WebSocket context";
        return false;
    }
    // Loopback only: the server of this machine, never one elsewhere.
    lws_client_connect_info connect{};
    connect.context = context;
    connect.address = "127.0.0.1";
    connect.port = port;
    connect.path = "/";
    connect.host = "127.0.0.1";
    connect.protocol = WebSocketProtocol::kProtocolName;
    if (lws_client_connect_via_info(&connect) == nullptr) {
        lws_context_destroy(context);
        problem = "cannot connect";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMillis);
    // The timer belongs to this context: one left in a destroyed context's
    // list would corrupt the next exchange's.
    lws_sorted_usec_list_t tick{};
    while (!exchange.done && !exchange.failed && std::chrono::steady_clock::now() < deadline) {
        lws_sul_schedule(context, 0, &tick, onTick, kTickMicros);
        lws_service(context, 0);
    }
    lws_sul_schedule(context, 0, &tick, onTick, LWS_SET_TIMER_USEC_CANCEL);
    lws_context_destroy(context);
    if (refused != nullptr)
        *refused = exchange.refused;
    if (exchange.done)
        return true;
    problem = exchange.failed ? exchange.problem : "no answer in time";
    return false;
}

std::vector<int> ServerClient::localServers() {
    const SystemCheck::Paths paths = SystemCheck::defaultPaths();
    const char* ours = std::getenv("ZVR_EMULATOR");
    const std::string emulator = ours != nullptr ? ours : "";
    std::vector<int> ports;
    for (const SystemCheck::Listener& listener : SystemCheck::listeners(paths)) {
        if (listener.holder.name != "zvr" ||
            std::find(ports.begin(), ports.end(), listener.port) != ports.end())
            continue;
        bool found = false;
        if (SystemCheck::environmentOf(paths, listener.holder.pid, "ZVR_EMULATOR", found) == emulator)
            ports.push_back(listener.port);
    }
    return ports;
}

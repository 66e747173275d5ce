// Requests of a WebSocket client, handed to the protocol's request handler
// as the server loop does, with the emulator's devices behind the backend.
// The input holds several requests separated by NUL bytes (which no request
// may contain), of which the first 4 run; every message the server sends
// back must be JSON.
#include "FakeClient.h"
#include "FuzzBackend.h"
#include "ModelBackend.h"

#include "common/JsonParse.h"
#include "devices/DeviceList.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace {

// One mouse and the keyboard: every unmatched request answers with the
// "devices" message read from each attached device, and the other families
// behind the same code paths only multiply that cost. Built once; the models
// are put back to their power-up state for every input.
ModelBackend* g_backend;

// At most this many requests of an input run: beyond a few, more requests
// only repeat what the mutator can reach with shorter inputs, at the price
// of one "devices" message each.
constexpr int kMaxRequests = 4;

// Fresh devices for every input: what one run did to a device must not
// decide what the next one finds.
void attachFreshDevices() {
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        if (device != nullptr && device->connection() != nullptr)
            device->connection()->close();
    }
    g_backend->restart();
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        // Only the models the backend plays open; the others stay closed, as
        // unplugged devices do.
        if (device != nullptr && device->connection() != nullptr)
            (void)device->connection()->open();
    }
}

// A firmware upload starts a worker thread on a file the client names; the
// container has a target of its own.
bool isFirmwareUpload(const char* text, size_t length) {
    rapidjson::Document json;
    if (!parseJsonText(json, text, length) || !json.IsObject())
        return false;
    auto type = json.FindMember("type");
    return type != json.MemberEnd() && type->value.IsString() &&
           std::string_view(type->value.GetString()) == "firmwareUpload";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    fakeclient::connect();
    // Never destroyed: the devices close their connections at exit.
    g_backend = new ModelBackend({"tarvik", "lumo"});
    DeviceBackend::setInstance(g_backend);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Session requests read and delete files under the working directory.
    enterScratchDirectory("websocket");
    attachFreshDevices();
    const char* text = reinterpret_cast<const char*>(data);
    size_t begin = 0;
    for (int requests = 0; begin <= size && requests < kMaxRequests; ++requests) {
        const void* nul = std::memchr(text + begin, '\0', size - begin);
        const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
        // A copy of the exact length, so that a read past the request shows.
        std::unique_ptr<char[]> request(new char[end - begin]);
        std::memcpy(request.get(), text + begin, end - begin);
        if (!isFirmwareUpload(request.get(), end - begin))
            WebSocketProtocolV0::parseMessage(fakeclient::server(), fakeclient::wsi(), request.get(),
                                              end - begin);
        fakeclient::drainAndCheck();
        begin = end + 1;
    }
    return 0;
}

// Requests of a WebSocket client, handed to the protocol's request handler
// as the server loop does, with the emulator's devices behind the backend.
// The input holds several requests separated by NUL bytes (which no request
// may contain); every message the server sends back must be JSON.
#include "FakeClient.h"
#include "FuzzBackend.h"
#include "ModelBackend.h"

#include "devices/DeviceList.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace {

std::unique_ptr<ModelBackend> g_backend;

// Fresh devices for every input: what one run did to a device must not
// decide what the next one finds.
void attachFreshDevices() {
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        if (device != nullptr && device->connection() != nullptr)
            device->connection()->close();
    }
    auto backend = std::make_unique<ModelBackend>();
    DeviceBackend::setInstance(backend.get());
    g_backend = std::move(backend);
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        if (device != nullptr && device->connection() != nullptr)
            device->connection()->open();
    }
}

// A firmware upload starts a worker thread on a file the client names; the
// container has a target of its own.
bool isFirmwareUpload(const char* text, size_t length) {
    rapidjson::Document json;
    json.Parse(text, length);
    if (json.HasParseError() || !json.IsObject())
        return false;
    auto type = json.FindMember("type");
    return type != json.MemberEnd() && type->value.IsString() &&
           std::string_view(type->value.GetString()) == "firmwareUpload";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    fakeclient::connect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Session requests read and delete files under the working directory.
    enterScratchDirectory("websocket");
    attachFreshDevices();
    const char* text = reinterpret_cast<const char*>(data);
    size_t begin = 0;
    while (begin <= size) {
        const void* nul = std::memchr(text + begin, '\0', size - begin);
        const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
        // A copy of the exact length, so that a read past the request shows.
        std::unique_ptr<char[]> request(new char[end - begin]);
        std::memcpy(request.get(), text + begin, end - begin);
        if (!isFirmwareUpload(request.get(), end - begin))
            WebSocketProtocolV0::parseMessage(fakeclient::wsi(), request.get(), end - begin);
        fakeclient::drainAndCheck();
        begin = end + 1;
    }
    return 0;
}

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <libwebsockets.h>

class FirmwareUpload;

// The small self-refreshing status page served to plain HTTP requests.
class ZelvarServer;

class HtmlProtocol {
public:
    // Per-connection data, zero-filled by libwebsockets: the body waiting for
    // the connection to become writable (a page, or the rest of a built-in
    // file of the app).
    struct Session {
        std::string* body;
        const char* contentType;
        const unsigned char* staticData;
        std::size_t staticLeft;
        FirmwareUpload* upload; // a firmware file on its way in
    };
    // A request head whose fields hold more than this is answered 431. The
    // library reads heads into a buffer about four times as large (the most
    // it allows), so that a long head still gets to us whole; it closes a
    // connection whose head overflows that unanswered.
    static constexpr unsigned int kMaxRequestHead = 16384;
    static constexpr unsigned int kHeadBuffer = 65535;

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);
    // Writes the headers and leaves the body in `session` for the writable callback.
    static int serveHttp(lws* wsi, Session* session, const std::string& path);

    static std::string renderPage(ZelvarServer& server, const std::string& path);
    static void renderDeviceList(const ZelvarServer& server, std::string& page);
    static void renderClientList(ZelvarServer& server, std::string& page);
    static std::string escape(std::string_view text);
};

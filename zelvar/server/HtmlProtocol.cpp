/*
 * Answers plain HTTP connections with a status page or an icon, and hands firmware uploads and app
 * files to their own classes. The callback first checks the size of the request head and the peer,
 * then routes by path. For its own answers, serveHttp writes the headers, leaves the body in the
 * Session and asks for a writable callback, which sends the body and completes the transaction.
 * From the headers until that send, the Session owns the heap body; the closing callbacks free one
 * that was never sent.
 */
#include "server/HtmlProtocol.h"

#include "BuildInfo.h"
#include "Platform.h"
#include "devices/DeviceList.h"
#include "server/FirmwareUpload.h"
#include "server/WebApp.h"
#include "server/WebSocketProtocol.h"
#include "server/ZelvarServer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// Room for the response headers alone, after the LWS_PRE bytes. Headers that do not fit make the
// lws_add calls fail, and serveHttp then closes the connection.
constexpr std::size_t kHeaderBufferSize = 512;
constexpr const char* kFaviconPath = "/favicon.ico";
constexpr const char* kAppIconPath = "/app/favicon.svg";
constexpr const char* kAppIconType = "image/svg+xml";
constexpr const char* kNoCache = "no-store";

// A null result stands for a state outside this list, and renderDeviceList leaves such a device
// out of the page.
const char* stateSuffix(DeviceBase::DeviceState state) {
    switch (state) {
    case DeviceBase::DeviceState_NotResponding:
        return " | NOT RESPONDING";
    case DeviceBase::DeviceState_UnknownMode:
        return " | UNKNOWN MODE";
    case DeviceBase::DeviceState_BootMode:
        return " | BOOT MODE";
    case DeviceBase::DeviceState_NormalMode:
        return " | NORMAL MODE";
    case DeviceBase::DeviceState_TestMode:
        return " | TEST MODE";
    default:
        return nullptr;
    }
}

// Answers with a bare status; non-zero closes the connection.
int finishWithStatus(lws* wsi, unsigned code) {
    if (ZelvarServer::writeHttpStatus(wsi, code) != 0)
        return -1;
    // The library returns non-zero here when the connection cannot be kept for another request, so
    // that is passed on as a close.
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Clearing the pointer after the delete lets this run again on the same session, as happens when a
// body is replaced and the connection later closes.
void dropBody(HtmlProtocol::Session* session) {
    if (session == nullptr)
        return;
    delete session->body;
    session->body = nullptr;
}

} // namespace

// Works byte by byte. The five characters replaced are ASCII, so multi-byte UTF-8 sequences pass
// through unchanged. The reserve is only a starting size: A&B grows from 3 bytes to 7.
std::string HtmlProtocol::escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// While a device is being flashed the list stays empty under its heading. Otherwise the state is
// evaluated anew for each rendering, and the page reloads itself every two seconds.
void HtmlProtocol::renderDeviceList(const ZelvarServer& server, std::string& page) {
    // The worker owns the device being flashed; probing it from here would
    // interleave our exchanges with its transfer.
    if (server.isFlashing())
        return;
    DeviceList::forEach<DeviceBase*>([&page](DeviceBase* device) {
        const char* suffix = stateSuffix(device->evaluateState());
        if (suffix == nullptr)
            return;
        page += "<li><a href=\"/app/\">Zelvar ";
        page += device->modelName();
        page += suffix;
        page += "</a></li>";
    });
}

void HtmlProtocol::renderClientList(ZelvarServer& server, std::string& page) {
    server.clients().forEachClient([&page](const char* hostName, const char* address) {
        // A client is no place to go: its entry is text, not a link.
        page += "<li>";
        // Host name and address are text from outside the page and must be escaped, or a markup
        // character in them would change the page's structure.
        page += escape(hostName);
        page += "|";
        page += escape(address);
        page += "| ZELVAR-BETA API </li>";
    });
}

// Only an empty path or a single "/" gets the device and client lists. A longer path such as "/x"
// has size 2 and yields the heading alone, still sent with status 200.
std::string HtmlProtocol::renderPage(ZelvarServer& server, const std::string& path) {
    std::string page = "<!DOCTYPE html><html>"
                       "<head><title>Zelvar Hub Service</title>"
                       "<meta http-equiv=\"refresh\" content=\"2\">"
                       "</head>"
                       "<body>"
                       "<h1>Zelvar Hub Service ";
    page += WebSocketProtocol::kServerVersion;
    page += " (";
    page += ZVR_REVISION_TEXT;
    page += ")</h1>";
    if (path.size() < 2) {
        page += "<p><a href=\"/app/\">Open the configuration app</a></p>";
        page += "<h2>Devices</h2><ul>";
        renderDeviceList(server, page);
        page += "</ul><h2>Clients</h2><ul>";
        renderClientList(server, page);
        page += "</ul>";
    }
    page += "</body></html>";
    return page;
}

// Needs a non-null session, which the callback checks beforehand. Returning non-zero closes the
// connection; until the body is released to the session, the unique_ptr frees it on every early
// return.
int HtmlProtocol::serveHttp(lws* wsi, Session* session, const std::string& path) {
    const char* contentType = "text/html; charset=utf-8";
    auto body = std::make_unique<std::string>();
    if (path == kFaviconPath) {
        // The call without a buffer only asks for the size. The second call below must report the
        // same size again, otherwise the buffer is not trusted to hold a whole icon and the answer
        // is 404.
        const unsigned int size = Platform::readAppIcon(Platform::IconSize_32, nullptr);
        if (size == 0) {
            // Without a platform icon the app's own drawing stands in, so a
            // browser tab shows the same icon on both pages.
            const WebAppFile* icon = WebApp::find(kAppIconPath);
            if (icon == nullptr)
                return finishWithStatus(wsi, HTTP_STATUS_NOT_FOUND);
            body->assign(reinterpret_cast<const char*>(icon->data), icon->size);
            contentType = kAppIconType;
        } else {
            body->resize(size);
            if (Platform::readAppIcon(Platform::IconSize_32, body->data()) != size)
                return finishWithStatus(wsi, HTTP_STATUS_NOT_FOUND);
            contentType = "image/png";
        }
    } else {
        *body = renderPage(ZelvarServer::of(wsi), path);
    }

    // libwebsockets needs LWS_PRE writable bytes in front of the data it sends, so the headers
    // start after them and p moves forward as each one is added.
    unsigned char headers[LWS_PRE + kHeaderBufferSize];
    unsigned char* start = headers + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = headers + sizeof(headers);
    // The Content-Length is fixed here from body->size(), so the body must not change after this
    // point.
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, contentType, body->size(), &p, end) ||
        lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CACHE_CONTROL,
                                     reinterpret_cast<const unsigned char*>(kNoCache),
                                     static_cast<int>(std::char_traits<char>::length(kNoCache)), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    // A connection can carry several requests, so a body left from an earlier one is freed before
    // its pointer is overwritten below.
    dropBody(session);
    // HEAD: the same headers, Content-Length included, and no body after them.
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0)
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    // Ownership passes to the session only now, with the headers written; the writable callback or
    // dropBody deletes it.
    session->body = body.release();
    session->contentType = contentType;
    lws_callback_on_writable(wsi);
    return 0;
}

namespace {

// What the head's fields hold, as the library kept them (their names and
// line ends aside).
unsigned int headBytes(lws* wsi) {
    // Negative lengths are clamped to 0 before the cast, since a negative value turned unsigned
    // would make the sum huge.
    unsigned int kept = 0;
    for (int token = 0; token < WSI_TOKEN_COUNT; ++token)
        kept += static_cast<unsigned int>(
            std::max(0, lws_hdr_total_length(wsi, static_cast<lws_token_indexes>(token))));
    return kept;
}

} // namespace

// A non-zero return makes libwebsockets close the connection; 0 lets it carry on.
int HtmlProtocol::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length) {
    auto* session = static_cast<Session*>(user);
    switch (reason) {
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        if (in != nullptr && strcasecmp(static_cast<const char*>(in), "websocket") == 0)
            return ZelvarServer::of(wsi).screenUpgrade(wsi);
        return 0;
    // A WebSocket handshake without a sub-protocol, or naming this one,
    // lands here rather than in the zelvar-beta filter; it passes the same
    // checks or is refused.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        if (const char* reason = ZelvarServer::of(wsi).peerRefusal(wsi))
            return ZelvarServer::refusePeer(wsi, reason);
        return 0;
    case LWS_CALLBACK_HTTP: {
        // One line the app's page can show, rather than a connection that
        // just closes (a longer head than the library's buffer still does).
        if (headBytes(wsi) > kMaxRequestHead) {
            // The limit itself is still accepted: 16384 bytes pass, 16385 are answered with 431.
            // The connection is closed after the answer.
            ZelvarServer::writeTextAnswer(wsi, 431, "Request Header Fields Too Large",
                                          "the request head is larger than " +
                                              std::to_string(kMaxRequestHead) +
                                              " bytes (too many cookies for this address?)");
            return -1;
        }
        // This comes before any routing, so the upload, the app files and the status page are all
        // covered by the one check.
        if (const char* reason = ZelvarServer::of(wsi).peerRefusal(wsi)) {
            ZelvarServer::refusePeer(wsi, reason);
            return -1;
        }
        if (session == nullptr)
            return -1;
        const std::string path(static_cast<const char*>(in), length);
        // Uploads are recognised first, then app paths; whatever neither claims, unknown paths
        // included, falls through to serveHttp.
        if (FirmwareUpload::isUpload(wsi, path))
            return FirmwareUpload::begin(wsi, &session->upload);
        if (WebApp::handles(path))
            return WebApp::serve(wsi, session, path);
        return serveHttp(wsi, session, path);
    }
    case LWS_CALLBACK_HTTP_BODY:
        return session != nullptr ? FirmwareUpload::body(wsi, &session->upload, in, length) : -1;
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
        return session != nullptr ? FirmwareUpload::complete(wsi, &session->upload) : -1;
    // The timer belongs to the upload; without a session there is nothing to expire.
    case LWS_CALLBACK_TIMER:
        return session != nullptr ? FirmwareUpload::expired(wsi, &session->upload) : 0;
    case LWS_CALLBACK_HTTP_WRITEABLE: {
        // App files are sent from staticData by WebApp, so they must be told apart before the heap
        // body is looked at.
        if (session != nullptr && session->staticData != nullptr)
            return WebApp::writeBody(wsi, session);
        if (session == nullptr || session->body == nullptr)
            return 0;
        // The local pointer takes the body over and the session's is cleared, so it is freed on
        // each return below and the closing callback cannot delete it a second time.
        std::unique_ptr<std::string> body(session->body);
        session->body = nullptr;
        const int written = ZelvarServer::writeHttp(wsi, body->data(), body->size());
        // A short or failed write leaves the client with less than the promised Content-Length, so
        // the connection is closed instead of reused.
        if (written < static_cast<int>(body->size()))
            return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        dropBody(session);
        if (session != nullptr) {
            // Unlike the body, this data is not owned by the session: it is forgotten, not
            // deleted.
            session->staticData = nullptr;
            FirmwareUpload::drop(&session->upload);
        }
        return 0;
    default:
        return 0;
    }
}

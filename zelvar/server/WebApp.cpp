/*
 * Answers HTTP requests for the built-in app files in two stages. serve() picks the table entry
 * and its plain or gzip form, writes the headers, and leaves a pointer and a byte count in the
 * session; writeBody() then sends one piece per writable callback until the count reaches zero.
 * Both run with the same session, and the pointer refers to the built-in table, so nothing is
 * allocated or freed for a body. A return of -1 tells libwebsockets to close the connection, 0
 * keeps it.
 */
#include "server/WebApp.h"

#include "server/ZelvarServer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Has to hold the complete set of response headers, including the security policy; when they do
// not fit, serve() gives up and returns -1.
constexpr std::size_t kHeaderBufferSize = 1024;
constexpr std::size_t kMaxHeaderLength = 1024;
// Bounded pieces keep one large file from holding the loop or lws's buffers.
constexpr std::size_t kChunkSize = 16 * 1024;
constexpr std::string_view kIndexPath = "/app/index.html";
constexpr std::string_view kRedirectTarget = "/app/";
// Revalidate every time: a rebuilt zvr serves other bytes under the same names.
constexpr std::string_view kCacheControl = "no-cache";
constexpr std::string_view kSecurityPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                             "img-src 'self' data:; frame-ancestors 'none'";

// Strips spaces and tabs only. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 127 may be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Calls `visit` with each trimmed element of a comma-separated header value.
template <typename Visit> bool anyListElement(std::string_view list, Visit visit) {
    // Stops at the first element the visitor accepts. Blank elements are skipped, so "br,,gzip"
    // visits "br" and "gzip".
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view element = trim(list.substr(0, comma));
        if (!element.empty() && visit(element))
            return true;
        // Without a comma, substr(0, npos) above already took the whole rest, so this was the last
        // element.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A zero q-value refuses the coding ("gzip;q=0"); any other weight accepts it.
bool refusedByWeight(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        std::string_view parameter = trim(parameters.substr(0, semicolon));
        // The size test guarantees at least one character after "q=".
        if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
            parameter.remove_prefix(2);
            // A weight made up of nothing but zeros and dots is zero: "0.000" refuses, while in
            // "0.5" the 5 is found and the coding is accepted.
            return parameter.find_first_not_of("0.") == std::string_view::npos;
        }
        if (semicolon == std::string_view::npos)
            break;
        parameters.remove_prefix(semicolon + 1);
    }
    return false;
}

std::string header(lws* wsi, lws_token_indexes token) {
    char buffer[kMaxHeaderLength] = {};
    // Too long (-1) or absent (0): treated as absent, which only costs a
    // full, uncompressed answer.
    if (lws_hdr_copy(wsi, buffer, sizeof(buffer), token) <= 0)
        return {};
    return buffer;
}

// Returns true on success, the reverse of the libwebsockets call. The name must carry its trailing
// colon, and p moves forward past what was added.
bool addHeader(lws* wsi, const char* name, std::string_view value, unsigned char** p, unsigned char* end) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), p, end) == 0;
}

// Ends a request that has no file to send. A nonzero result from lws_http_transaction_completed()
// means the connection cannot be reused, so it becomes -1.
int finishWithStatus(lws* wsi, unsigned code) {
    if (ZelvarServer::writeHttpStatus(wsi, code) != 0)
        return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

} // namespace

bool WebApp::handles(std::string_view path) {
    // The slash after the root is required: "/app" and "/app/x.js" match, "/apple" does not.
    return path == kRoot ||
           (path.size() > kRoot.size() && path.substr(0, kRoot.size()) == kRoot && path[kRoot.size()] == '/');
}

const WebAppFile* WebApp::find(std::string_view path) {
    // Only the form with the slash maps to the index page; serve() redirects the bare root before
    // it looks here.
    if (path == kRedirectTarget)
        path = kIndexPath;
    for (std::size_t i = 0; i < WebAppFiles::kCount; ++i)
        if (WebAppFiles::kFiles[i].path == path)
            return &WebAppFiles::kFiles[i];
    return nullptr;
}

bool WebApp::acceptsGzip(std::string_view acceptEncoding) {
    // In "br, gzip;q=0.5" the second element splits into the coding "gzip" and the parameters
    // "q=0.5", which do not refuse it. A "*" element is not taken as gzip, so such a client gets
    // the plain form.
    return anyListElement(acceptEncoding, [](std::string_view element) {
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = trim(element.substr(0, semicolon));
        if (!equalsIgnoreCase(coding, "gzip") && !equalsIgnoreCase(coding, "x-gzip"))
            return false;
        return semicolon == std::string_view::npos || !refusedByWeight(element.substr(semicolon + 1));
    });
}

bool WebApp::matchesEtag(std::string_view ifNoneMatch, std::string_view etag) {
    // The wildcard matches whatever the tag is, and counts only when it is the whole header value.
    if (trim(ifNoneMatch) == "*")
        return true;
    // If-None-Match compares weakly: a W/ prefix does not matter.
    return anyListElement(ifNoneMatch, [etag](std::string_view element) {
        // What remains is compared with its quotes, as the table's tags are stored quoted.
        if (element.substr(0, 2) == "W/")
            element.remove_prefix(2);
        return element == etag;
    });
}

int WebApp::serve(lws* wsi, HtmlProtocol::Session* session, std::string_view path) {
    // libwebsockets keeps the request URI under a token for its method, so the token that is
    // present tells HEAD from GET. Other methods are answered with 405.
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    if (!head && lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return finishWithStatus(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);

    unsigned char headers[LWS_PRE + kHeaderBufferSize];
    // libwebsockets may use the LWS_PRE bytes in front of the data it is given, so the headers
    // start after them.
    unsigned char* start = headers + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = headers + sizeof(headers);

    if (path == kRoot) {
        // Relative URLs in the page resolve against the directory.
        if (lws_http_redirect(wsi, HTTP_STATUS_MOVED_PERMANENTLY,
                              reinterpret_cast<const unsigned char*>(kRedirectTarget.data()),
                              static_cast<int>(kRedirectTarget.size()), &p, end) < 0)
            return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    const WebAppFile* file = find(path);
    if (file == nullptr)
        return finishWithStatus(wsi, HTTP_STATUS_NOT_FOUND);

    // The temporary string from header() lives until the end of the full expression, long enough
    // for the view passed on.
    const bool gzip = file->gzipData != nullptr && acceptsGzip(header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING));
    // The tag must belong to the form that would be sent: a client holding the plain form does not
    // match once gzip is chosen, and gets a full answer.
    const std::string_view etag = gzip ? file->gzipEtag : file->etag;
    const bool notModified = matchesEtag(header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH), etag);
    const std::size_t size = gzip ? file->gzipSize : file->size;
    // A string_view need not end in a null character, but the header call takes a C string.
    const std::string type(file->contentType);

    if (notModified) {
        if (lws_add_http_header_status(wsi, HTTP_STATUS_NOT_MODIFIED, &p, end))
            return -1;
    } else if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, type.c_str(), size, &p, end)) {
        return -1;
    }
    // "vary" goes out whenever a gzip form exists, even with the plain one, so that a cache does
    // not hand one form to a client that needs the other. "content-encoding" describes a body and
    // is left out of a 304.
    if (!addHeader(wsi, "etag:", etag, &p, end) ||
        !addHeader(wsi, "cache-control:", kCacheControl, &p, end) ||
        (file->gzipData != nullptr && !addHeader(wsi, "vary:", "Accept-Encoding", &p, end)) ||
        (gzip && !notModified && !addHeader(wsi, "content-encoding:", "gzip", &p, end)) ||
        !addHeader(wsi, "x-content-type-options:", "nosniff", &p, end) ||
        !addHeader(wsi, "content-security-policy:", kSecurityPolicy, &p, end))
        return -1;
    if (lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    // Neither a 304 nor an answer to HEAD has a body, so the transaction ends with the headers.
    if (notModified || head)
        return lws_http_transaction_completed(wsi) ? -1 : 0;

    // From here writeBody() owns the progress: the pointer and the count must describe the same
    // form, the one whose length was announced.
    session->staticData = gzip ? file->gzipData : file->data;
    session->staticLeft = size;
    lws_callback_on_writable(wsi);
    return 0;
}

int WebApp::writeBody(lws* wsi, HtmlProtocol::Session* session) {
    const std::size_t length = std::min(session->staticLeft, kChunkSize);
    // A 40000-byte file goes out as 16384, 16384 and 7232 bytes; only the last piece equals what
    // is left and is marked final.
    const bool last = length == session->staticLeft;
    unsigned char buffer[LWS_PRE + kChunkSize];
    // The table is constant and has no room in front of the data, so each piece is copied behind
    // LWS_PRE writable bytes.
    std::copy_n(session->staticData, length, buffer + LWS_PRE);
    const int written =
        lws_write(wsi, buffer + LWS_PRE, length, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP);
    if (written < static_cast<int>(length))
        return -1;
    // Moves on only after a successful write, keeping the pointer and the count in step.
    session->staticData += length;
    session->staticLeft -= length;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    session->staticData = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

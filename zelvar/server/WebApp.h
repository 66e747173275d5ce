#pragma once

#include <cstddef>
#include <string_view>

#include <libwebsockets.h>

#include "server/HtmlProtocol.h"

// One file of the configuration app, built into the binary (the generated
// WebAppFiles.cpp holds the table).
struct WebAppFile {
    std::string_view path; // as requested, e.g. "/app/app.js"
    std::string_view contentType;
    // Strong validators, quoted; the gzip form has its own, as a strong ETag
    // names one exact sequence of bytes.
    std::string_view etag;
    std::string_view gzipEtag;
    const unsigned char* data;
    std::size_t size;
    const unsigned char* gzipData; // null when compressing did not pay
    std::size_t gzipSize;
};

namespace WebAppFiles {
extern const WebAppFile kFiles[];
extern const std::size_t kCount;
} // namespace WebAppFiles

// Serves the app under /app/ from the built-in table, with validators and
// gzip, for the status page's HTTP protocol.
class WebApp {
public:
    static constexpr std::string_view kRoot = "/app";

    static bool handles(std::string_view path);
    // "/app/" is the index page; anything not in the table is not found.
    static const WebAppFile* find(std::string_view path);
    static bool acceptsGzip(std::string_view acceptEncoding);
    static bool matchesEtag(std::string_view ifNoneMatch, std::string_view etag);

    // Answers one request; the body is left in `session` for writeBody.
    static int serve(lws* wsi, HtmlProtocol::Session* session, std::string_view path);
    // Writes the next piece of a pending body; -1 closes the connection.
    static int writeBody(lws* wsi, HtmlProtocol::Session* session);
};

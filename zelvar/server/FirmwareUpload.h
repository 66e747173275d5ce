#pragma once

#include <cstddef>
#include <string>

#include <libwebsockets.h>

// "POST /firmware?device=<name>": a firmware file from a browser page, which
// cannot name a path on this machine. The body goes to a file only zvr can
// read (a private directory, mode 0600), which the update then flashes like
// a "firmwareUpload" and removes when it ends. Every answer closes the
// connection.
class FirmwareUpload {
public:
    static constexpr const char* kPath = "/firmware";

    // For the HTTP request callback: true when this request is an upload,
    // which `begin` then takes over.
    static bool isUpload(lws* wsi, const std::string& path);
    // Checks the request; on success returns 0 with *upload set, awaiting the
    // body; otherwise answers and returns -1.
    static int begin(lws* wsi, FirmwareUpload** upload);
    // A part of the body. A chunked body is decoded here (the library hands
    // it over with its framing and never completes it); its last chunk
    // completes the upload.
    static int body(lws* wsi, FirmwareUpload** upload, const void* data, std::size_t length);
    // The whole body is in: starts the update and answers 202.
    static int complete(lws* wsi, FirmwareUpload** upload);
    // The body's deadline passed (the connection's timer): answers 408.
    static int expired(lws* wsi, FirmwareUpload** upload);
    // The connection went before the update started: the file goes too.
    static void drop(FirmwareUpload** upload);
    // Removes the private directories that servers of this user left when
    // they were killed mid-upload: only those named by this program for a
    // process that no longer runs, and only the one file it puts there.
    static void sweepLeftovers();

    // A body must be in this long after its head, as a head must be in
    // within the handshake time-out.
    static constexpr unsigned int kBodyTimeoutSeconds = 5;

    ~FirmwareUpload();

private:
    FirmwareUpload() = default;
    bool create();
    void discard();
    bool store(const char* bytes, std::size_t length);

    // Chunked framing: size line, data, CRLF after the data; after the last
    // (empty) chunk, trailer lines up to an empty one.
    enum class Chunk {
        Size,
        SizeExtension,
        SizeLineEnd,
        Data,
        DataCr,
        DataLf,
        Trailer,
        TrailerLine,
        TrailerEnd,
        Done
    };
    enum class Fed { More, Done, Malformed, TooLarge, NotStored };
    Fed decodeChunked(const char* bytes, std::size_t length);

    std::string m_deviceName;
    std::string m_directory;
    std::string m_file;
    int m_fd = -1;
    std::size_t m_received = 0;
    bool m_chunked = false;
    Chunk m_chunk = Chunk::Size;
    std::size_t m_chunkLeft = 0;
    int m_sizeDigits = 0;
    std::size_t m_lineLength = 0;
};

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
    static int body(lws* wsi, FirmwareUpload* upload, const void* data, std::size_t length);
    // The whole body is in: starts the update and answers 202.
    static int complete(lws* wsi, FirmwareUpload** upload);
    // The connection went before the update started: the file goes too.
    static void drop(FirmwareUpload** upload);

    ~FirmwareUpload();

private:
    FirmwareUpload() = default;
    bool create();
    void discard();

    std::string m_deviceName;
    std::string m_directory;
    std::string m_file;
    int m_fd = -1;
    std::size_t m_received = 0;
};

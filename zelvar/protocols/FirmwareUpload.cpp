#include "protocols/FirmwareUpload.h"

#include "ZelvarServer.h"
#include "devices/DeviceList.h"
#include "protocols/WebSocketProtocolV0.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kMaxHeaderLength = 256;
// The update reads the body as a container of every product's image.
constexpr const char* kFileName = "/firmware.zvr";

// Every answer closes the connection: a refused body is never read as the next request.
int answer(lws* wsi, int status, const char* phrase, const std::string& text) {
    ZelvarServer::writeTextAnswer(wsi, status, phrase, text);
    return -1;
}

int tooLarge(lws* wsi) {
    return answer(wsi, 413, "Payload Too Large",
                  "the file is larger than " + std::to_string(ZelvarServer::kMaxFirmwareFileSize) + " bytes");
}

int busy(lws* wsi) {
    return answer(wsi, 409, "Conflict", "a firmware update is running");
}

// Where the private directory goes: the user's runtime directory, which
// only the user can enter, else the temporary directory.
std::string baseDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return runtime;
    return "/tmp";
}

} // namespace

bool FirmwareUpload::isUpload(lws* wsi, const std::string& path) {
    return path == kPath && lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
}

int FirmwareUpload::begin(lws* wsi, FirmwareUpload** upload) {
    // Host and Origin have passed the check every HTTP request takes.
    char argument[kMaxHeaderLength] = {};
    // The value, decoded, past its "device=".
    const char* value = lws_get_urlarg_by_name(wsi, "device=", argument, sizeof(argument));
    if (value == nullptr || value[0] == '\0')
        return answer(wsi, 400, "Bad Request", "name the device: POST /firmware?device=<name>");
    const std::string deviceName = value;
    if (DeviceList::findByNameEx(deviceName) == nullptr)
        return answer(wsi, 404, "Not Found", "no such device");
    char length[32] = {};
    if (lws_hdr_copy(wsi, length, sizeof(length), WSI_TOKEN_HTTP_CONTENT_LENGTH) > 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long declared = std::strtoull(length, &end, 10);
        if (errno != 0 || end == length || declared > ZelvarServer::kMaxFirmwareFileSize)
            return tooLarge(wsi);
    } else {
        // Without a length the end of the file cannot be told from a client
        // that stalls, and libwebsockets hands a chunked body over with its
        // chunk framing, which would land in the image.
        return answer(wsi, 411, "Length Required", "send the file with a Content-Length header");
    }
    if (ZelvarServer::isFlashing())
        return busy(wsi);

    auto* created = new FirmwareUpload;
    created->m_deviceName = deviceName;
    if (!created->create()) {
        delete created;
        return answer(wsi, 500, "Internal Server Error", "the file cannot be stored");
    }
    drop(upload);
    *upload = created;
    return 0;
}

bool FirmwareUpload::create() {
    std::string pattern = baseDirectory() + "/zvr-firmware-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes it 0700: no one else may read the image or swap the file.
    if (::mkdtemp(buffer.data()) == nullptr)
        return false;
    m_directory = buffer.data();
    m_file = m_directory + kFileName;
    m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        ::rmdir(m_directory.c_str());
        m_directory.clear();
        return false;
    }
    return true;
}

int FirmwareUpload::body(lws* wsi, FirmwareUpload* upload, const void* data, std::size_t length) {
    if (upload == nullptr || upload->m_fd < 0)
        return -1;
    // The declared length may be absent (a chunked body) or wrong. A refused
    // file goes before its answer, so that nothing is left once the client has it.
    if (length > ZelvarServer::kMaxFirmwareFileSize - upload->m_received) {
        upload->discard();
        return tooLarge(wsi);
    }
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(upload->m_fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            upload->discard();
            return answer(wsi, 500, "Internal Server Error", "the file cannot be stored");
        }
        done += static_cast<std::size_t>(n);
    }
    upload->m_received += length;
    return 0;
}

int FirmwareUpload::complete(lws* wsi, FirmwareUpload** upload) {
    FirmwareUpload* current = *upload;
    if (current == nullptr || current->m_fd < 0)
        return -1;
    const bool stored = ::close(current->m_fd) == 0;
    current->m_fd = -1;
    if (!stored || current->m_received == 0) {
        current->discard();
        return stored ? answer(wsi, 400, "Bad Request", "the body is empty: send the firmware file")
                      : answer(wsi, 500, "Internal Server Error", "the file cannot be stored");
    }
    // From here the update owns the file and removes it, with its directory,
    // once the result has gone out.
    const std::string file = current->m_file;
    const std::string directory = current->m_directory;
    auto finished = [file, directory] {
        ::unlink(file.c_str());
        ::rmdir(directory.c_str());
    };
    const std::string deviceName = current->m_deviceName;
    current->m_file.clear();
    current->m_directory.clear();
    drop(upload);
    if (!WebSocketProtocolV0::flashDevice(deviceName, file, finished))
        return busy(wsi);
    return answer(wsi, 202, "Accepted", "firmware update of " + deviceName + " started");
}

void FirmwareUpload::drop(FirmwareUpload** upload) {
    delete *upload;
    *upload = nullptr;
}

void FirmwareUpload::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_file.empty())
        ::unlink(m_file.c_str());
    if (!m_directory.empty())
        ::rmdir(m_directory.c_str());
    m_file.clear();
    m_directory.clear();
}

FirmwareUpload::~FirmwareUpload() {
    discard();
}

#include "server/FirmwareUpload.h"

#include "devices/DeviceList.h"
#include "server/FirmwareRelay.h"
#include "server/WebSocketProtocolV0.h"
#include "server/ZelvarServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <strings.h>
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

// Digits only, no sign, no spaces inside: what RFC 9110 allows.
bool parseDecimal(std::string_view text, unsigned long long& value) {
    constexpr std::size_t kMostDigits = 18; // far past any size we take, short of overflow
    if (text.empty() || text.size() > kMostDigits)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Every Content-Length field (the library may keep repeats apart or join
// them with commas) must hold the same plain number.
bool declaredLength(lws* wsi, unsigned long long& declared) {
    bool any = false;
    char buffer[kMaxHeaderLength];
    for (int fragment = 0;; ++fragment) {
        // -1 past the last fragment (or for one longer than any number).
        const int n =
            lws_hdr_copy_fragment(wsi, buffer, sizeof(buffer), WSI_TOKEN_HTTP_CONTENT_LENGTH, fragment);
        if (n < 0)
            break;
        std::string_view rest(buffer, static_cast<std::size_t>(n));
        while (true) {
            const std::size_t comma = rest.find(',');
            unsigned long long value = 0;
            if (!parseDecimal(trimmed(rest.substr(0, comma)), value) || (any && value != declared))
                return false;
            declared = value;
            any = true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return any;
}

bool isChunked(lws* wsi) {
    char coding[kMaxHeaderLength] = {};
    const int n = lws_hdr_copy(wsi, coding, sizeof(coding), WSI_TOKEN_HTTP_TRANSFER_ENCODING);
    if (n <= 0)
        return false;
    const std::string_view value = trimmed(std::string_view(coding, static_cast<std::size_t>(n)));
    return value.size() == 7 && ::strncasecmp(value.data(), "chunked", 7) == 0;
}

// -1 for anything but a hexadecimal digit.
int hexDigit(char c) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    const std::size_t at = kDigits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string executableOf(const std::string& process) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + process + "/exe").c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whether the process runs this very program (unknown counts as yes: the
// directory is then kept).
bool runsThisProgram(pid_t process) {
    const std::string other = executableOf(std::to_string(process));
    return other.empty() || other == executableOf("self");
}

// The program's own private directories, with the process that made them.
constexpr std::string_view kDirectoryPrefix = "zvr-firmware-";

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
    // The body's framing must be plain: a length the library and we could
    // read differently would let a body pass for another request.
    const bool hasLength = lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) > 0;
    const bool hasCoding = lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_TRANSFER_ENCODING) > 0;
    unsigned long long declared = 0;
    if (hasLength && !declaredLength(wsi, declared))
        return answer(wsi, 400, "Bad Request", "the Content-Length must be one decimal number");
    if (hasCoding && !isChunked(wsi))
        return answer(wsi, 501, "Not Implemented", "the only transfer coding understood is chunked");
    if (hasLength && hasCoding)
        return answer(wsi, 400, "Bad Request", "send either a Content-Length or a chunked body, not both");
    if (!hasLength && !hasCoding)
        return answer(wsi, 411, "Length Required", "send the file with a Content-Length (or chunked)");
    if (declared > ZelvarServer::kMaxFirmwareFileSize)
        return tooLarge(wsi);
    if (ZelvarServer::of(wsi).isFlashing())
        return busy(wsi);

    auto* created = new FirmwareUpload;
    created->m_deviceName = deviceName;
    created->m_chunked = hasCoding;
    if (!created->create()) {
        delete created;
        return answer(wsi, 500, "Internal Server Error", "the file cannot be stored");
    }
    drop(upload);
    *upload = created;
    // A body that trickles in would hold the connection and the file for
    // as long as the sender likes.
    lws_set_timer_usecs(wsi, static_cast<lws_usec_t>(kBodyTimeoutSeconds) * LWS_US_PER_SEC);
    return 0;
}

bool FirmwareUpload::create() {
    // The process id in the name tells a later start whose leftover it is.
    std::string pattern =
        baseDirectory() + "/" + std::string(kDirectoryPrefix) + std::to_string(::getpid()) + "-XXXXXX";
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

bool FirmwareUpload::store(const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    m_received += length;
    return true;
}

FirmwareUpload::Fed FirmwareUpload::decodeChunked(const char* bytes, std::size_t length) {
    // Size and trailer lines longer than this are no honest framing.
    constexpr std::size_t kLongestLine = 1024;
    constexpr int kMostSizeDigits = 8;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        switch (m_chunk) {
        case Chunk::Size: {
            const int digit = hexDigit(c);
            if (digit >= 0 && m_sizeDigits < kMostSizeDigits) {
                m_chunkLeft = m_chunkLeft * 16 + static_cast<std::size_t>(digit);
                ++m_sizeDigits;
            } else if (m_sizeDigits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                m_chunk = Chunk::SizeExtension;
                m_lineLength = 0;
            } else if (m_sizeDigits > 0 && c == '\r') {
                m_chunk = Chunk::SizeLineEnd;
            } else {
                return Fed::Malformed;
            }
            break;
        }
        case Chunk::SizeExtension:
            if (c == '\r')
                m_chunk = Chunk::SizeLineEnd;
            else if (c == '\n' || ++m_lineLength > kLongestLine)
                return Fed::Malformed;
            break;
        case Chunk::SizeLineEnd:
            if (c != '\n')
                return Fed::Malformed;
            m_chunk = m_chunkLeft == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        case Chunk::Data: {
            const std::size_t take = std::min(m_chunkLeft, length - i);
            if (take > ZelvarServer::kMaxFirmwareFileSize - m_received)
                return Fed::TooLarge;
            if (!store(bytes + i, take))
                return Fed::NotStored;
            m_chunkLeft -= take;
            i += take - 1;
            if (m_chunkLeft == 0)
                m_chunk = Chunk::DataCr;
            break;
        }
        case Chunk::DataCr:
            if (c != '\r')
                return Fed::Malformed;
            m_chunk = Chunk::DataLf;
            break;
        case Chunk::DataLf:
            if (c != '\n')
                return Fed::Malformed;
            m_chunk = Chunk::Size;
            m_sizeDigits = 0;
            m_chunkLeft = 0;
            break;
        case Chunk::Trailer:
            m_lineLength = 0;
            m_chunk = c == '\r' ? Chunk::TrailerEnd : Chunk::TrailerLine;
            break;
        case Chunk::TrailerLine:
            if (c == '\n')
                m_chunk = Chunk::Trailer;
            else if (++m_lineLength > kLongestLine)
                return Fed::Malformed;
            break;
        case Chunk::TrailerEnd:
            if (c != '\n')
                return Fed::Malformed;
            m_chunk = Chunk::Done;
            return Fed::Done;
        case Chunk::Done:
            return Fed::Done;
        }
    }
    return m_chunk == Chunk::Done ? Fed::Done : Fed::More;
}

int FirmwareUpload::body(lws* wsi, FirmwareUpload** slot, const void* data, std::size_t length) {
    FirmwareUpload* upload = *slot;
    if (upload == nullptr || upload->m_fd < 0)
        return -1;
    const auto* bytes = static_cast<const char*>(data);
    Fed fed = Fed::More;
    if (upload->m_chunked) {
        fed = upload->decodeChunked(bytes, length);
    } else if (length > ZelvarServer::kMaxFirmwareFileSize - upload->m_received) {
        // The declared length may be wrong.
        fed = Fed::TooLarge;
    } else if (!upload->store(bytes, length)) {
        fed = Fed::NotStored;
    }
    // A refused file goes before its answer, so that nothing is left once the client has it.
    switch (fed) {
    case Fed::More:
        return 0;
    case Fed::Done:
        return complete(wsi, slot);
    case Fed::Malformed:
        upload->discard();
        return answer(wsi, 400, "Bad Request", "the chunked body is malformed");
    case Fed::TooLarge:
        upload->discard();
        return tooLarge(wsi);
    case Fed::NotStored:
        break;
    }
    upload->discard();
    return answer(wsi, 500, "Internal Server Error", "the file cannot be stored");
}

int FirmwareUpload::complete(lws* wsi, FirmwareUpload** upload) {
    FirmwareUpload* current = *upload;
    if (current == nullptr || current->m_fd < 0)
        return -1;
    lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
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
    // An update that started meanwhile: this file is nobody's.
    if (!ZelvarServer::of(wsi).firmwareRelay().flashDevice(deviceName, file, finished)) {
        finished();
        return busy(wsi);
    }
    return answer(wsi, 202, "Accepted", "firmware update of " + deviceName + " started");
}

int FirmwareUpload::expired(lws* wsi, FirmwareUpload** upload) {
    if (*upload == nullptr)
        return 0;
    drop(upload);
    return answer(wsi, 408, "Request Timeout",
                  "the body did not arrive within " + std::to_string(kBodyTimeoutSeconds) + " s");
}

void FirmwareUpload::sweepLeftovers() {
    const std::string base = baseDirectory();
    DIR* directory = ::opendir(base.c_str());
    if (directory == nullptr)
        return;
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kDirectoryPrefix.size()) != kDirectoryPrefix)
            continue;
        // "zvr-firmware-<pid>-XXXXXX"
        const std::string_view rest = name.substr(kDirectoryPrefix.size());
        const std::size_t dash = rest.find('-');
        unsigned long long pid = 0;
        if (dash == std::string_view::npos || rest.size() - dash - 1 != 6 ||
            !parseDecimal(rest.substr(0, dash), pid) || pid == 0 ||
            pid > static_cast<unsigned long long>(INT32_MAX))
            continue;
        const std::string path = base + "/" + std::string(name);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != self)
            continue;
        // A server that still runs may be receiving into it; a process id
        // taken over by another program since (they wrap soon) is no such server.
        const auto owner = static_cast<pid_t>(pid);
        if (owner == ::getpid())
            continue;
        if ((::kill(owner, 0) == 0 || errno != ESRCH) && runsThisProgram(owner))
            continue;
        // Only the file we put there; anything else keeps the directory.
        ::unlink((path + kFileName).c_str());
        ::rmdir(path.c_str());
    }
    ::closedir(directory);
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

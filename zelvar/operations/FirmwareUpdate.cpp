#include "operations/FirmwareUpdate.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvrFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace FirmwareUpdate {

namespace {

// What the firmware writes into its image to name its version: the four
// bytes, then major and minor.
constexpr char kVersionMarker[] = "ZVFW";
constexpr unsigned int kVersionMarkerLength = 4;

bool isKnownTarget(int32_t target) {
    return DeviceTable::find(target) != nullptr;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A mouse gets a second try; for the other devices the first answer stands.
ZvStatus switchApp(DeviceBase* device, MouseDevice* mouse, int app) {
    ZvStatus switched = device->switchCurrentApp(app, kSwitchAttempts);
    if (switched || mouse == nullptr)
        return switched;
    return mouse->switchCurrentApp(app, kSwitchAttempts, false);
}

// Profiles written by firmware up to 0.11 mean something else to later
// firmware and the other way round; 0.11 itself sits on both sides.
bool crossesProfileLayout(const DeviceBase::FirmwareVersion& from, const DeviceBase::FirmwareVersion& to) {
    return (from.lessEqualThan(0, 11) && to.greaterEqualThan(0, 11)) ||
           (from.greaterEqualThan(0, 11) && to.lessEqualThan(0, 11));
}

// Without these the reset profiles would leave the buttons with no action at all.
constexpr uint8_t kButtonsWithDefaultAction[] = {3, 4, 9, 8};

// Best effort, after an update that went in: a profile left as it was is
// one the user edits again, while failing here would call the update failed.
void resetProfiles(MouseDevice& mouse) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    if (!mouse.getProfileCount(count, maximum))
        return;
    const MouseDeviceCapabilities capabilities = mouse.getCapabilities();
    for (unsigned char index = 0; index < count; ++index) {
        MouseDeviceProfile profile(capabilities);
        for (uint8_t button : kButtonsWithDefaultAction)
            profile.setActionDefault(button);
        (void)mouse.setProfile(index, profile);
    }
}

std::string commandNameOf(const DeviceBase* device) {
    std::string name;
    for (const wchar_t* p = device->commandName(); *p != L'\0'; ++p)
        name += static_cast<char>(*p);
    return name;
}

} // namespace

std::vector<ZelvarDeviceModel> modelsWithBootLoaderId(unsigned int productId) {
    // Each mouse's own boot loader first; then the older mice, whose current
    // firmware comes with a current boot loader that answers under the Tarvik's ID.
    std::vector<ZelvarDeviceModel> models;
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries)
        if (entry.transport != Transport_None && entry.transport != Transport_KeyboardHid &&
            entry.bootProductId == productId)
            models.push_back(entry.model);
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries)
        if (entry.bootLoaderOf != entry.model && DeviceTable::secondProductId(entry) == productId)
            models.push_back(entry.model);
    return models;
}

bool mayBeAnotherModel(DeviceBase* device, std::string& problem) {
    // Only a model that uses another's boot-loader ID is asked anything.
    const ZvDeviceEntry* entry = DeviceTable::find(device->model());
    if (entry == nullptr || entry->bootLoaderOf == entry->model)
        return false;
    int app = 0;
    DeviceBase::DeviceVersion version;
    if (dynamic_cast<MouseDevice*>(device) == nullptr || !device->readCurrentApp(app) ||
        app != Application_Boot || !device->getDeviceVersion(version))
        return false;
    const std::vector<ZelvarDeviceModel> models = modelsWithBootLoaderId(version.productId);
    if (models.size() < 2 || models.front() == device->model())
        return false;
    std::string names;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const DeviceBase* other = DeviceList::findByModelEx(models[i]);
        names += (i == 0                   ? ""
                  : i + 1 == models.size() ? " and "
                                           : ", ") +
                 (other != nullptr ? commandNameOf(other) : std::to_string(models[i]));
    }
    char id[8];
    std::snprintf(id, sizeof id, "%04X", version.productId);
    problem = "the mouse in its boot loader answers to product ID " + std::string(id) + ", as " + names +
              " all do there: zvr cannot tell which of them it is, and " + commandNameOf(device) +
              "'s image would give any other of them the wrong firmware";
    return true;
}

// The path comes from a user or a client, so anything may be behind it. Only
// a regular file is read: opening a FIFO or reading a device node can block
// for ever (on the server, with the worker stuck the loop would ignore every
// request from then on). The second look, on the open descriptor, catches a
// swap after the first.
bool readFile(const std::string& path, std::vector<unsigned char>& contents, std::string& problem) {
    struct stat named;
    problem = "the file cannot be read";
    if (::stat(path.c_str(), &named) != 0)
        return false;
    if (!S_ISREG(named.st_mode)) {
        problem = "not a regular file";
        return false;
    }
    if (named.st_size > static_cast<off_t>(kMaxFileSize)) {
        problem = "the file is larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened;
    bool good = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino && opened.st_size >= 0 &&
                opened.st_size <= static_cast<off_t>(kMaxFileSize);
    if (good) {
        contents.resize(static_cast<std::size_t>(opened.st_size));
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // A file cut short while we read is as bad as an unreadable one.
        good = done == contents.size();
    }
    ::close(fd);
    return good;
}

unsigned int maxImageSize(const DeviceBase* device) {
    const bool rawImage = dynamic_cast<const MouseDevice*>(device) != nullptr &&
                          dynamic_cast<const LegacyDevice*>(device) == nullptr;
    return rawImage ? kMaxMouseImageSize : kMaxFileSize;
}

std::string imageTooLarge(unsigned int size, unsigned int limit) {
    return "it holds " + std::to_string(size) + " bytes, a raw image at most " + std::to_string(limit);
}

bool isContainerName(const std::string& path) {
    return endsWith(path, ".zvr");
}

bool selectImage(const DeviceBase* device, bool container, const std::vector<unsigned char>& file,
                 std::unique_ptr<unsigned char[]>& holder, const unsigned char*& image, unsigned int& size,
                 std::string& problem) {
    image = file.data();
    size = static_cast<unsigned int>(file.size());
    if (container) {
        holder = parseZVRfile(file.data(), size, device, size);
        if (holder == nullptr) {
            // A cut or garbled file is no file without the image: say which,
            // so the user fetches it again instead of looking for another.
            const std::string damage = zvrDamage(file.data(), size, device->targetId());
            if (!damage.empty()) {
                problem = "the container is damaged: " + damage;
                return false;
            }
            problem = "the container holds no image for " + commandNameOf(device);
            return false;
        }
        image = holder.get();
    }
    // Nothing to write would still switch to the boot loader, and the mouse
    // would stay there after the update failed.
    if (size == 0) {
        problem = "the image is empty";
        return false;
    }
    // The console and the server refuse the same images, before the device
    // is switched to its boot loader.
    if (size > maxImageSize(device)) {
        problem = imageTooLarge(size, maxImageSize(device));
        return false;
    }
    if (!container) {
        problem = rawImageProblem(device, image, size);
        if (!problem.empty()) {
            // Here it follows "refused: " or "file: ".
            problem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(problem[0])));
            return false;
        }
    }
    return true;
}

// Written whole, a container (or the images of several products glued
// together) would put the wrong firmware into the mouse. The keyboard's
// image is hex text, which it checks itself.
std::string rawImageProblem(const DeviceBase* device, const unsigned char* image, unsigned int size) {
    if (dynamic_cast<const MouseDevice*>(device) == nullptr)
        return {};
    if (looksLikeContainer(image, size))
        return "This .bin file is a firmware container; name it .zvr to flash the image for " +
               commandNameOf(device);
    if (countVersionMarkers(image, size) > 1)
        return "This .bin file holds the firmware of several products; flash the product's own image";
    return {};
}

bool looksLikeContainer(const unsigned char* file, unsigned int size) {
    return looksLikeZvrContainer(file, size, isKnownTarget);
}

unsigned int countVersionMarkers(const unsigned char* data, unsigned int size) {
    unsigned int count = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = bytes.find(kVersionMarker, 0, kVersionMarkerLength); at != std::string_view::npos;
         at = bytes.find(kVersionMarker, at + kVersionMarkerLength, kVersionMarkerLength))
        ++count;
    return count;
}

DeviceBase::FlashResult flashDevice(DeviceBase* device, const unsigned char* image, unsigned int size,
                                    const Progress& progress, std::string& problem) {
    auto* mouse = dynamic_cast<MouseDevice*>(device);
    const std::string name = commandNameOf(device);

    // Switched by us, the device is the one we opened under its own ID; found
    // in a boot loader several models share, it may be another mouse.
    if (mayBeAnotherModel(device, problem))
        return DeviceBase::FlashResult_FileFailed;
    DeviceBase::FirmwareVersion oldVersion;
    if (mouse != nullptr && !mouse->getFirmwareVersion(oldVersion)) {
        problem = "the firmware version of " + name + " cannot be read";
        return DeviceBase::FlashResult_FileFailed;
    }
    if (!switchApp(device, mouse, Application_Boot) && mouse != nullptr) {
        problem = name + " did not switch to its boot loader";
        return DeviceBase::FlashResult_FileFailed;
    }
    Platform::sleep(kBootSettleMillis);

    const DeviceBase::FlashResult result = device->flash(image, size, [&](int done, int total) {
        if (progress)
            progress(done, total);
    });
    if (result != DeviceBase::FlashResult_Succeeded)
        return result;

    // The image is in; what follows cannot make the update fail any more: a
    // device left in its boot loader starts the new firmware when replugged.
    (void)switchApp(device, mouse, Application_Normal);
    DeviceBase::FirmwareVersion newVersion;
    if (mouse != nullptr && mouse->getFirmwareVersion(newVersion) &&
        crossesProfileLayout(oldVersion, newVersion))
        resetProfiles(*mouse);
    return DeviceBase::FlashResult_Succeeded;
}

} // namespace FirmwareUpdate

#pragma once

#include "devices/DeviceBase.h"
#include "devices/ZelvarDeviceModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Reading a firmware file and taking from it the image for one device, and
// the whole update of a device (boot loader, image, back to its firmware).
// The server's update and the console's flash command share them, so both
// take and refuse the same files.
namespace FirmwareUpdate {

// Largest firmware file an update reads; a ".zvr" container holds every
// product's image and stays well below it.
constexpr unsigned int kMaxFileSize = 0x3FFFF;
// A mouse's boot loader takes the raw image whole, of at most this size.
constexpr unsigned int kMaxMouseImageSize = 0xFFFF;
constexpr int kSwitchAttempts = 10;
// After the switch to the boot loader, before the first block.
constexpr unsigned long kBootSettleMillis = 2000;

// The largest image `device` takes: a mouse its raw image up to
// kMaxMouseImageSize; the keyboard and the legacy mice take a file form of
// their own (hex text; an optional header, and up to 0x1B000 bytes after it)
// and check what they find in it themselves, so for them the file's bound is
// the one.
unsigned int maxImageSize(const DeviceBase* device);

// Why an image of `size` bytes is too large for a device that takes at most
// `limit`; the console and the server say it alike.
std::string imageTooLarge(unsigned int size, unsigned int limit);

// The whole file, when it is a regular file of at most kMaxFileSize bytes;
// `problem` says why not.
bool readFile(const std::string& path, std::vector<unsigned char>& contents, std::string& problem);

// Whether `path` names a ".zvr" container (the name decides, as for the server).
bool isContainerName(const std::string& path);

// The image for `device` out of `file`: from a container its own entry, any
// other file whole. Fails (with `problem`) when the container has
// no image for the device, the image is empty or larger than the device
// takes, or a raw image is not one (rawImageProblem). `image` points into `file`
// or into `holder`.
bool selectImage(const DeviceBase* device, bool container, const std::vector<unsigned char>& file,
                 std::unique_ptr<unsigned char[]>& holder, const unsigned char*& image, unsigned int& size,
                 std::string& problem);

// Why `image` must not go whole into `device` as its raw image (a mouse: a
// container under a raw image's name, or the images of several products
// glued together), worded as the console prints it; empty when it may.
std::string rawImageProblem(const DeviceBase* device, const unsigned char* image, unsigned int size);

// Whether raw bytes are laid out as a ".zvr" container: an entry table that
// fits, entries for known products only, images inside the file.
bool looksLikeContainer(const unsigned char* file, unsigned int size);

// How many firmware version markers the bytes hold; an image of one product
// holds at most one.
unsigned int countVersionMarkers(const unsigned char* data, unsigned int size);

// The models whose boot loader answers to `productId`, the model whose own
// boot loader it is first; empty for an ID no boot loader of ours uses.
std::vector<ZelvarDeviceModel> modelsWithBootLoaderId(unsigned int productId);

// Whether `device`, found already in its boot loader, may be a mouse of
// another model: that boot loader's product ID is shared by several models
// and is not this model's own (the older mice on current firmware use the
// Tarvik's). Its image would then go into the wrong mouse. `problem` says
// which models it may be.
bool mayBeAnotherModel(DeviceBase* device, std::string& problem);

using Progress = std::function<void(int done, int total)>;

// Switches the device to its boot loader, flashes `image`, switches it back
// and, for a mouse whose update crosses the 0.11 profile layout, resets its
// profiles. `problem` says why when the result is FlashResult_FileFailed.
DeviceBase::FlashResult flashDevice(DeviceBase* device, const unsigned char* image, unsigned int size,
                                    const Progress& progress, std::string& problem);

} // namespace FirmwareUpdate

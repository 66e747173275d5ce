/*
 * Writes a firmware file into a mouse or keyboard, or only compares it with what a mouse holds.
 * run first settles what the command line alone can get refused, then has readFirmware load and
 * check the file, and only then starts on the flash. The image it passes on is a bare pointer, so
 * the buffers that run declares have to live until the last device call returns. A keyboard is
 * handed whole to FirmwareUpdate::flashDevice; a mouse is flashed and then verified through its
 * own methods, unless its boot loader checks while it writes.
 */
#include "console/FlashCommand.h"

#include "Platform.h"
#include "common/ZelvarText.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "operations/FirmwareUpdate.h"

#include <cctype>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the text from the last dot on, dot included, so "Pad.ZVR" gives ".zvr". A path without a
// dot gives an empty string, which matches no accepted type.
std::string lowerExtension(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string extension = path.substr(dot);
    // tolower is defined only for unsigned char values and EOF; a UTF-8 byte above 127 would be
    // negative where char is signed.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// TooLarge is kept apart from Failed because only Failed has a system error code worth printing.
enum class ReadResult { Good, Failed, TooLarge };

// Compares the file's size with the limit before allocating, so an oversized file is never loaded.
// On TooLarge, size still holds the file's real size for the caller's message.
ReadResult readImage(const std::string& path, unsigned int limit, std::vector<unsigned char>& image,
                     unsigned int& size) {
    size = 0;
    if (!Platform::fileSize(path, size))
        return ReadResult::Failed;
    if (size > limit)
        return ReadResult::TooLarge;
    image.resize(size);
    unsigned int bytesRead = 0;
    // A short read counts as Failed: resize filled the buffer with zeros, and a file that shrank
    // since its size was taken would otherwise leave them as the image's tail.
    return Platform::readFile(path, image.data(), size, bytesRead) && bytesRead == size ? ReadResult::Good
                                                                                        : ReadResult::Failed;
}

} // namespace

void FlashCommand::printUsage(bool detailed) {
    printForm(
        detailed, L"%ls flash <path-to-bin>",
        {L"  Flash the device with specified firmware file. The device must be in boot mode in order to "
         L"flash."});
    printForm(detailed, L"%ls flash <path-to-zvr>",
              {L"  Flash the image for this device out of a .zvr firmware container.",
               L"  The keyboard takes its .hex image or a container; zvr switches it to its boot loader and "
               L"back.\n"});
    printForm(detailed, L"%ls flash <path> [verifyonly] as <device>",
              {L"  The older mice on current firmware use the Tarvik's boot loader ID, so zvr cannot tell",
               L"  them from a Tarvik in its boot loader and refuses to flash them there; name the mouse",
               L"  again after 'as' when you know which one is in its boot loader."});
}

// Containers and keyboard images go through FirmwareUpdate; a mouse's raw .bin is read here. On
// true, image and size describe the bytes to write, and the caller keeps both file and holder
// alive and unchanged while it uses image. On false the reason is already printed.
bool FlashCommand::readFirmware(DeviceBase* device, const std::wstring& path, bool keyboard,
                                std::vector<unsigned char>& file, std::unique_ptr<unsigned char[]>& holder,
                                const unsigned char*& image, unsigned int& size) {
    // The path as typed: its UTF-8 bytes, not one byte per character.
    const std::string narrow = textToUtf8(path.c_str());
    const std::string extension = lowerExtension(narrow);
    const bool container = extension == ".zvr";
    // A container passes for either kind of device; otherwise a keyboard given ".bin" or a mouse
    // given ".hex" stops here, before the file is opened.
    if (!container && extension != (keyboard ? ".hex" : ".bin")) {
        printFailure(L"Invalid file type.");
        printFailure(keyboard ? L"The keyboard takes a .hex image or a .zvr container."
                              : L"A mouse takes a .bin image or a .zvr container.");
        return false;
    }

    if (container || keyboard) {
        // The same reading and the same checks as the server's update.
        std::string problem;
        // The || keeps selectImage from running on a file that was not read; whichever call fails
        // supplies the text in problem.
        if (!FirmwareUpdate::readFile(narrow, file, problem) ||
            !FirmwareUpdate::selectImage(device, container, file, holder, image, size, problem)) {
            printFailure(L"Unable to read firmware file: %hs.", problem.c_str());
            return false;
        }
        return true;
    }

    const unsigned int limit = FirmwareUpdate::maxImageSize(device);
    switch (readImage(narrow, limit, file, size)) {
    case ReadResult::Good:
        break;
    case ReadResult::TooLarge:
        printFailure(L"Unable to read firmware file: %hs.",
                     FirmwareUpdate::imageTooLarge(size, limit).c_str());
        return false;
    case ReadResult::Failed: {
        // Taken before printing, which may touch the error number itself.
        const int code = Platform::getSystemErrorCode();
        fail();
        print(L"Unable to read firmware file");
        print(L" (Code %d).\n", code);
        return false;
    }
    }
    // Taken only after the read, because the resize in readImage may move the vector's storage.
    // Resizing file later would leave image dangling.
    image = file.data();
    // An empty file (or one that reads as empty, as /proc files do) has no
    // firmware to write, and the device has not been touched yet.
    if (size == 0) {
        printFailure(L"Firmware file is empty.");
        return false;
    }
    // An empty string means no objection. The test for an empty file comes first, so this check
    // gets at least one byte.
    const std::string problem = FirmwareUpdate::rawImageProblem(device, image, size);
    if (!problem.empty()) {
        printFailure(L"%hs.", problem.c_str());
        return false;
    }
    return true;
}

void FlashCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    // Past the check below, a null mouse means a keyboard. Later code relies on that and uses
    // mouse untested once keyboard is ruled out.
    MouseDevice* mouse = dynamic_cast<MouseDevice*>(device);
    const bool keyboard = dynamic_cast<KeyboardDevice*>(device) != nullptr;
    if (mouse == nullptr && !keyboard) {
        printFailure(L"Device not supported.");
        return;
    }

    if (argumentCount == 0) {
        if (mouse != nullptr) {
            printMessage(L"%ls.", flashStateToText(mouse->getFlashState()));
            printMessage(L"");
        }
        printUsage(true);
        printFailure(L"No firmware file given.");
        return;
    }
    // Works without a file, and only as the sole argument to a mouse; followed by another word, it
    // is taken as a path like any other first argument.
    if (mouse != nullptr && argumentCount == 1 && std::wcscmp(arguments[0], L"inshallah") == 0) {
        const ZvFlashState state = mouse->prepareFlash();
        if (state != FlashState_Ready)
            fail();
        printMessage(L"%ls.", flashStateToText(state));
        return;
    }
    // After the file: "verifyonly", and "as <device>" where the boot loader
    // found cannot tell one model from another.
    bool verifyOnly = false;
    const wchar_t* confirmed = nullptr;
    // Starts at 1 because arguments[0] is the path. The two options may come in either order but
    // once each: a second "verifyonly", a second "as" or an "as" with no name after it ends in the
    // usage.
    for (int i = 1; i < argumentCount; ++i) {
        if (std::wcscmp(arguments[i], L"verifyonly") == 0 && !verifyOnly) {
            verifyOnly = true;
        } else if (std::wcscmp(arguments[i], L"as") == 0 && i + 1 < argumentCount && confirmed == nullptr) {
            // Steps over the name so that the loop does not read it as an option.
            confirmed = arguments[++i];
        } else {
            fail();
            printUsage(true);
            return;
        }
    }
    // The name must equal the command name exactly, case included. For a keyboard every "as" is
    // refused.
    if (confirmed != nullptr && (mouse == nullptr || std::wcscmp(confirmed, device->commandName()) != 0)) {
        printFailure(L"'as %ls' names another device than %ls.", confirmed, device->commandName());
        return;
    }
    // keyboard has to be tested first, since mouse is null there.
    if (verifyOnly && (keyboard || mouse->verifiesWhileFlashing())) {
        printFailure(
            L"The boot loader of the %hs cannot compare firmware; it checks each block as it is written.",
            device->modelName());
        return;
    }

    std::vector<unsigned char> file;
    std::unique_ptr<unsigned char[]> holder;
    const unsigned char* image = nullptr;
    unsigned int size = 0;
    if (!readFirmware(device, arguments[0], keyboard, file, holder, image, size))
        return;

    std::string problem;
    // Runs before anything is written, and for verifyonly too. A matching "as" skips it.
    if (mouse != nullptr && confirmed == nullptr && FirmwareUpdate::mayBeAnotherModel(device, problem)) {
        printFailure(L"Refused: %hs.", problem.c_str());
        // Repeats verifyonly when it was given, so that following the hint does not turn a
        // comparison into a flash.
        printMessage(L"If it is the %ls, say so: zvr %ls flash %ls%ls as %ls", device->commandName(),
                     device->commandName(), arguments[0], verifyOnly ? L" verifyonly" : L"",
                     device->commandName());
        return;
    }

    // Started after the file is read, so the time printed covers the flash alone; the verify comes
    // after stopTimer.
    startTimer();
    if (keyboard) {
        // As the server does it: into the boot loader, the image, back again.
        printMessage(L"Flash:");
        const DeviceBase::FlashResult result =
            FirmwareUpdate::flashDevice(device, image, size, printProgress, problem);
        if (result != DeviceBase::FlashResult_Succeeded) {
            printReason(device->flashError());
            printFailure(L"%ls.", flashResultToText(result));
            // problem is still empty when flashDevice gets it, so any text here came from that
            // call and takes precedence over the general hint.
            if (!problem.empty())
                printMessage(L"%hs.", problem.c_str());
            else if (result == DeviceBase::FlashResult_FileFailed)
                printMessage(L"The image is not in the form the %hs takes.", device->modelName());
            return;
        }
        stopTimer();
        printTimer(flashResultToText(DeviceBase::FlashResult_Succeeded));
        return;
    }
    if (!verifyOnly) {
        printMessage(L"Flash:");
        // The boot loader takes one image per start; a second one it refuses
        // at its first block, which alone says nothing of why.
        const ZvFlashState state = mouse->verifiesWhileFlashing() ? FlashState_Ready : mouse->getFlashState();
        if (state == FlashState_Succeeded || state == FlashState_Failed) {
            printFailure(L"%ls.", flashResultToText(DeviceBase::FlashResult_UnexpectedlyStopped));
            printMessage(
                L"The boot loader has taken an image since it started (\"%ls\") and takes the next one "
                L"only after a restart: run 'zvr %ls mode normal', then 'zvr %ls mode boot', and "
                L"flash again.",
                flashStateToText(state), device->commandName(), device->commandName());
            return;
        }
        const DeviceBase::FlashResult result = mouse->flash(image, size, printProgress);
        if (result != DeviceBase::FlashResult_Succeeded) {
            printReason(mouse->flashError());
            printFailure(L"%ls.", flashResultToText(result));
            return;
        }
        stopTimer();
        printTimer(flashResultToText(DeviceBase::FlashResult_Succeeded));
        if (mouse->verifiesWhileFlashing()) {
            printMessage(
                L"Verify: the boot loader checked every block and the image's checksum as it took them.");
            return;
        }
    }
    // Reached after a flash or directly with verifyonly. Mice that verify while flashing never get
    // here: they returned above or had verifyonly refused.
    printMessage(L"Verify:");
    const DeviceBase::FlashResult verified = mouse->verifyFlash(image, size, printProgress);
    if (verified != DeviceBase::FlashResult_Succeeded)
        printReason(mouse->flashError());
    printResult(verified == DeviceBase::FlashResult_Succeeded, L"Succeeded to verify flashed firmware",
                L"Failed to verify flashed firmware");
}

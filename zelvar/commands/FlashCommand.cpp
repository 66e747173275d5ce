/*
 * Shows a mouse's flash state, prepares it for flashing, or writes and verifies a firmware image,
 * depending on the arguments. The path form checks the file name, reads the image and rules out an
 * empty one before the mouse gets a flash command, so a bad file is reported with the device
 * untouched. The same buffer then feeds flash() and verifyFlash(); verifyonly skips the write.
 */
#include "commands/FlashCommand.h"

#include "Platform.h"
#include "common/ZelvarText.h"
#include "devices/MouseDevice.h"

#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Raw images for the console stay below 64 KiB.
constexpr unsigned int kMaxImageSize = 0xFFFF;

// Takes the text from the last dot of the whole path: "fw.v2.BIN" passes, while "dir.bin/fw"
// yields ".bin/fw" and does not.
bool hasBinExtension(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bin";
}

// Succeeds only when the read gives as many bytes as the size promised, so a file that shrinks in
// between is refused. 65535 bytes pass, 65536 do not.
bool readImage(const std::string& path, std::vector<unsigned char>& image) {
    unsigned int size = 0;
    if (!Platform::fileSize(path, size) || size > kMaxImageSize)
        return false;
    image.resize(size);
    unsigned int bytesRead = 0;
    return Platform::readFile(path, image.data(), size, bytesRead) && bytesRead == size;
}

} // namespace

void FlashCommand::printUsage(bool detailed) {
    printForm(
        detailed, L"%ls flash <path-to-bin>",
        {L"  Flash the device with specified firmware file. The device must be in boot mode in order to "
         L"flash."});
}

void FlashCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = dynamic_cast<MouseDevice*>(device);
    if (mouse == nullptr) {
        printFailure(L"Device not supported.");
        return;
    }

    if (argumentCount == 0) {
        printMessage(L"%ls.", flashStateToText(mouse->getFlashState()));
        printMessage(L"");
        printUsage(true);
        return;
    }
    // Handled before the path form, where this word would be refused for lacking a .bin ending.
    if (argumentCount == 1 && std::wcscmp(arguments[0], L"inshallah") == 0) {
        const ZvFlashState state = mouse->prepareFlash();
        if (state != FlashState_Ready)
            fail();
        printMessage(L"%ls.", flashStateToText(state));
        return;
    }
    // arguments[1] is read only when there are two. Past this point the count is 1 or 2, and 2
    // means verifyonly.
    if (argumentCount > 2 || (argumentCount == 2 && std::wcscmp(arguments[1], L"verifyonly") != 0)) {
        fail();
        printUsage(true);
        return;
    }
    const bool verifyOnly = argumentCount == 2;

    const std::string path = textToUtf8(arguments[0]);
    if (!hasBinExtension(path)) {
        printFailure(L"Invalid file type.");
        return;
    }
    std::vector<unsigned char> image;
    if (!readImage(path, image)) {
        // Taken before printing, which may touch the error number itself.
        const int code = Platform::getSystemErrorCode();
        fail();
        print(L"Unable to read firmware file");
        print(L" (Code %d).\n", code);
        return;
    }
    const unsigned int size = static_cast<unsigned int>(image.size());
    // An empty file (or one that reads as empty, as /proc files do) has no
    // firmware to write, and the device has not been touched yet.
    if (size == 0) {
        printFailure(L"Firmware file is empty.");
        return;
    }

    startTimer();
    if (!verifyOnly) {
        printMessage(L"Flash:");
        const DeviceBase::FlashResult result = mouse->flash(image.data(), size, printProgress);
        // A failed write ends the command without a verify pass.
        if (result != DeviceBase::FlashResult_Succeeded) {
            printFailure(L"%ls.", flashResultToText(result));
            return;
        }
        // Stopped before the verify pass, so the printed time leaves that out.
        stopTimer();
        printTimer(flashResultToText(DeviceBase::FlashResult_Succeeded));
    }
    printMessage(L"Verify:");
    const DeviceBase::FlashResult verified = mouse->verifyFlash(image.data(), size, printProgress);
    printResult(verified == DeviceBase::FlashResult_Succeeded, L"Succeeded to verify flashed firmware",
                L"Failed to verify flashed firmware");
}

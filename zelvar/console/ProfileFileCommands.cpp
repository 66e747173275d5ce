#include "console/ProfileFileCommands.h"

#include "Platform.h"
#include "common/ZelvarText.h"
#include "console/ServerDevices.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardDeviceProfile.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "library/ProfileLibrary.h"
#include "json/DomPool.h"
#include "json/KeyboardHelper.h"
#include "json/ProfileFile.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/ZelvarText.h"

#include <climits>
#include <ctime>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    return textToUtf8(text);
}

std::string pretty(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool isMouseOrKeyboard(DeviceBase* device) {
    return dynamic_cast<MouseDevice*>(device) != nullptr || dynamic_cast<KeyboardDevice*>(device) != nullptr;
}

// The file name without its directory and extension names an exported profile.
std::string nameFromPath(const std::string& path) {
    std::string base = path.substr(path.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

} // namespace

void ProfileTransferCommand::runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                                         const wchar_t** arguments) {
    if (!isMouseOrKeyboard(device)) {
        printFailure(L"Device not supported.");
        return;
    }
    if (argumentCount > 1 || (argumentCount == 0 && !argumentOptional())) {
        printFailure(L"Invalid argument.");
        printUsage(true);
        return;
    }
    transfer(device, profileIndex, argumentCount == 1 ? arguments[0] : nullptr);
}

bool ProfileTransferCommand::exportText(DeviceBase* device, uint8_t profileIndex, const std::string& name,
                                        std::string& text) {
    DomPool::Sweep sweep;
    std::string error;
    rapidjson::Document* profile = nullptr;
    rapidjson::Document* stored = nullptr;
    if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
        profile = ProfileFile::exportMouse(*mouse, profileIndex, error, &stored);
    } else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device)) {
        KeyboardDeviceProfile record;
        if (ProfileFile::readKeyboard(*keyboard, profileIndex, record, error)) {
            profile = ProfileFile::keyboardProfileObject(record);
            stored = KeyboardHelper::generateStoredWords(record);
        }
    }
    if (profile == nullptr) {
        printFailure(L"Failed to export profile: %hs.", error.c_str());
        return false;
    }
    text = ProfileFile::build(*device, name, *profile, stored);
    return true;
}

void ProfileTransferCommand::importText(DeviceBase* device, uint8_t profileIndex, const std::string& text,
                                        const wchar_t* source) {
    rapidjson::Document envelope;
    std::string error;
    if (!ProfileFile::read(text, device->modelName(), envelope, error)) {
        printFailure(L"Failed to import %ls: %hs.", source, error.c_str());
        return;
    }
    const rapidjson::Value& profile = ProfileFile::profileOf(envelope);
    // Through a server that holds the device, the server takes the file as a
    // client's: it checks it against the device and stores its macros.
    if (dynamic_cast<ServerMouse*>(device) != nullptr || dynamic_cast<ServerKeyboard*>(device) != nullptr) {
        if (!ServerDevices::importFile(*device, profileIndex, envelope, error)) {
            printFailure(L"Failed to import %ls: %hs.", source, error.c_str());
            return;
        }
        if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
            MouseDeviceProfile stored(mouse->getCapabilities());
            if (mouse->getProfile(profileIndex, stored))
                printProfile(stored);
            return;
        }
        auto* keyboard = dynamic_cast<KeyboardDevice*>(device);
        KeyboardDeviceProfile stored;
        uint8_t index = profileIndex;
        if (ProfileFile::readKeyboard(*keyboard, index, stored, error)) {
            DomPool::Sweep sweep;
            printMessage(L"Profile %d:", profileIndex);
            printBytes("%s\n", pretty(*ProfileFile::keyboardProfileObject(stored)).c_str());
        }
        return;
    }
    if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
        MouseDeviceProfile written(MouseDeviceCapabilities{});
        if (!ProfileFile::importMouse(*mouse, profileIndex, profile, written, error,
                                      ProfileFile::storedOf(envelope))) {
            printFailure(L"Failed to import %ls: %hs.", source, error.c_str());
            return;
        }
        printProfile(written);
        return;
    }
    auto* keyboard = dynamic_cast<KeyboardDevice*>(device);
    KeyboardDeviceProfile written;
    if (!ProfileFile::importKeyboard(*keyboard, profileIndex, profile, written, error)) {
        printFailure(L"Failed to import %ls: %hs.", source, error.c_str());
        return;
    }
    // The keyboard has no printed form of its own: its profile is shown as
    // the file holds it.
    DomPool::Sweep sweep;
    printMessage(L"Profile %d:", profileIndex);
    printBytes("%s\n", pretty(*ProfileFile::keyboardProfileObject(written)).c_str());
}

void ProfileExportCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls export [<file>]",
              {L"  Writes the specified profile to a profile file, or to standard output without one.",
               L"  A FIFO or a terminal is written into; a link or a directory is never replaced.",
               L"  If no index is specified, exports the current profile."});
}

void ProfileExportCommand::transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* file) {
    const std::string path = utf8(file);
    const std::string name =
        file != nullptr ? nameFromPath(path) : ProfileFile::defaultName(*device, profileIndex);
    std::string text;
    if (!exportText(device, profileIndex, name, text))
        return;
    if (file == nullptr) {
        printBytes("%s", text.c_str());
        return;
    }
    std::string why;
    if (!Platform::writeNamedFile(path, text, why)) {
        if (why.empty())
            printFailure(L"Failed to write %ls.", file);
        else
            printFailure(L"Failed to write %ls: %hs.", file, why.c_str());
        return;
    }
    printMessage(L"Succeeded to export profile to %ls.", file);
}

void ProfileImportCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls import <file>",
              {L"  Writes the profile of a profile file into the specified profile.",
               L"  A file for another model, or one the device cannot take, changes nothing.",
               L"  If no index is specified, writes into the current profile."});
}

void ProfileImportCommand::transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* file) {
    std::string text;
    std::string error;
    if (!ProfileFile::readFile(utf8(file), text, error)) {
        printFailure(L"Failed to import %ls: %hs.", file, error.c_str());
        return;
    }
    importText(device, profileIndex, text, file);
}

void ProfileSaveCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls save <name>",
              {L"  Keeps the specified profile in the profile library under the name given.",
               L"  A profile of that name is replaced.",
               L"  If no index is specified, saves the current profile."});
}

void ProfileSaveCommand::transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* name) {
    const std::string text8 = utf8(name);
    if (const char* problem = ProfileLibrary::nameProblem(text8)) {
        printFailure(L"Invalid name: %hs.", problem);
        return;
    }
    std::string text;
    if (!exportText(device, profileIndex, text8, text))
        return;
    std::string error;
    if (!ProfileLibrary::save(text8, text, error)) {
        printFailure(L"Failed to save profile: %hs.", error.c_str());
        return;
    }
    printMessage(L"Succeeded to save profile as '%ls'.", name);
}

void ProfileLoadCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls load <name>",
              {L"  Writes a profile of the profile library into the specified profile.",
               L"  If no index is specified, writes into the current profile."});
}

void ProfileLoadCommand::transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* name) {
    std::string text;
    std::string error;
    if (!ProfileLibrary::load(utf8(name), text, error)) {
        printFailure(L"Failed to load profile: %hs.", error.c_str());
        return;
    }
    importText(device, profileIndex, text, name);
}

void ProfilesCommand::printUsage(bool detailed) {
    printForm(detailed, L"zvr profiles",
              {L"  Lists the profiles of the profile library: name, device model and date.",
               L"  The library is $XDG_DATA_HOME/zvr/profiles, else ~/.local/share/zvr/profiles.\n"});
    printForm(detailed, L"zvr profiles delete <name>", {L"  Removes a profile from the profile library."});
}

void ProfilesCommand::run(int argumentCount, const wchar_t** arguments) {
    std::string error;
    if (argumentCount == 2 && std::wcscmp(arguments[0], L"delete") == 0) {
        if (!ProfileLibrary::remove(utf8(arguments[1]), error)) {
            printFailure(L"Failed to delete profile: %hs.", error.c_str());
            return;
        }
        printMessage(L"Succeeded to delete profile '%ls'.", arguments[1]);
        return;
    }
    if (argumentCount != 0) {
        printFailure(L"Invalid argument.");
        printUsage(true);
        return;
    }
    std::vector<ProfileLibrary::Entry> entries;
    if (!ProfileLibrary::list(entries, error)) {
        printFailure(L"Failed to list profiles: %hs.", error.c_str());
        return;
    }
    if (entries.empty()) {
        printMessage(L"No profiles in %hs.", ProfileLibrary::directory().c_str());
        return;
    }
    for (const ProfileLibrary::Entry& entry : entries) {
        char date[32] = "";
        const std::time_t when = static_cast<std::time_t>(entry.modified);
        std::tm local{};
        if (localtime_r(&when, &local) != nullptr)
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
        printMessage(L"%-24hs %-12hs %hs", entry.name.c_str(),
                     entry.device.empty() ? "(unreadable)" : entry.device.c_str(), date);
    }
}

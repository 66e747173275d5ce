#pragma once

#include "console/ZelvarCommand.h"

#include <cstdint>

// Profiles kept on the computer: files anywhere, or a named library.
// These run on the mice and the keyboard alike.
class ProfileTransferCommand : public ZelvarProfileCommand {
public:
    using ZelvarProfileCommand::run;
    using ZelvarProfileCommand::ZelvarProfileCommand;
    void run(MouseDevice*, uint8_t, int, const wchar_t**) final {}
    void runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                     const wchar_t** arguments) final;

protected:
    virtual void transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* argument) = 0;
    // Whether the one argument may be left out.
    virtual bool argumentOptional() const { return false; }

    // The device's profile in its file envelope; false (with the failure
    // printed) when it cannot be read.
    static bool exportText(DeviceBase* device, uint8_t profileIndex, const std::string& name,
                           std::string& text);
    // Checks the file text and writes it into the slot, then prints the profile
    // as the device now holds it.
    static void importText(DeviceBase* device, uint8_t profileIndex, const std::string& text,
                           const wchar_t* source);
};

class ProfileExportCommand : public ProfileTransferCommand {
public:
    ProfileExportCommand() : ProfileTransferCommand(L"export") {}
    void printUsage(bool detailed) override;

protected:
    void transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* file) override;
    bool argumentOptional() const override { return true; }
};

class ProfileImportCommand : public ProfileTransferCommand {
public:
    ProfileImportCommand() : ProfileTransferCommand(L"import") {}
    void printUsage(bool detailed) override;

protected:
    void transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* file) override;
};

class ProfileSaveCommand : public ProfileTransferCommand {
public:
    ProfileSaveCommand() : ProfileTransferCommand(L"save") {}
    void printUsage(bool detailed) override;

protected:
    void transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* name) override;
};

class ProfileLoadCommand : public ProfileTransferCommand {
public:
    ProfileLoadCommand() : ProfileTransferCommand(L"load") {}
    void printUsage(bool detailed) override;

protected:
    void transfer(DeviceBase* device, uint8_t profileIndex, const wchar_t* name) override;
};

// zvr profiles [delete <name>]: the library itself, no device needed.
class ProfilesCommand : public ZelvarCommand {
public:
    ProfilesCommand() : ZelvarCommand(L"profiles") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
};

/*
 * Implements the console commands that talk to attached devices. Each one reads its words, calls
 * DeviceBase or MouseDevice, and prints either the answer or a failure. Commands that need calls
 * found only on a mouse pass through asMouse first and stop when it gives null. Revision and trace
 * bytes go through copyPrintable before they are printed. The loops that can run on (the device
 * probe, the repeated poke and the trace) watch an atomic m_running that onCancel clears, and each
 * sets it again when it starts.
 */
#include "console/DeviceCommands.h"

#include "BuildInfo.h"
#include "Platform.h"
#include "common/ZelvarText.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// The two progress lines in probeLoop are padded to this same width, so text drawn after a
// carriage return covers what stood there. Keep the widths equal when changing one.
constexpr const char* kBorder = "+----------------------------------------+";
constexpr const char* kFirmwareNotAvailable = "| FIRMWARE:   N/A                        |";
// Handed to switchCurrentApp by both probeLoop and ModeCommand::run, so both try equally hard.
constexpr int kSwitchAttempts = 10;

// A null device and a device that is not a mouse both come out of the cast as null. The failure is
// printed here, so callers only have to return.
MouseDevice* asMouse(DeviceBase* device) {
    MouseDevice* mouse = dynamic_cast<MouseDevice*>(device);
    if (mouse == nullptr)
        ZelvarCommand::printFailure(L"Device not supported.");
    return mouse;
}

// Waits for the device to run `app` and reads its versions, twice at most.
bool readVersionsIn(DeviceBase* device, int app, DeviceBase::FirmwareVersion& firmware,
                    DeviceBase::DeviceVersion& version, const std::atomic<bool>& running) {
    // The wait comes before the read, so two failed attempts cost two sleeps of 2000 each before
    // the caller hears of it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Platform::sleep(2000);
        int current = 0;
        // The chain stops at the first failure, so versions are read only once the device reports
        // the wanted app; otherwise one app's version could end up in the other's table row. When
        // the last call fails, firmware is already filled in but version is not, so callers must
        // test the result before using either.
        if (device->readCurrentApp(current) && current == app && device->getFirmwareVersion(firmware) &&
            device->getDeviceVersion(version))
            return true;
        // Cancelling is looked at only after a failed attempt. A sleep in progress is not cut
        // short, and an attempt that succeeds still counts.
        if (!running)
            break;
    }
    return false;
}

} // namespace

// Writes length + 1 bytes, so out needs room for one more than length, while in needs no
// terminator. The bytes 0x41 0x1B 0x0A come out as 'A', '?' and a newline; a zero byte inside the
// range also becomes '?' and does not end the text early.
void copyPrintable(char* out, const unsigned char* in, unsigned int length) {
    // The input is unsigned, so bytes from 0x80 up fail the upper bound instead of turning into
    // negative values.
    for (unsigned int i = 0; i < length; ++i)
        out[i] = (in[i] >= 0x20 && in[i] < 0x7F) || in[i] == '\n' || in[i] == '\t' ? static_cast<char>(in[i])
                                                                                   : '?';
    out[length] = '\0';
}

void DevicesCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls devices", {L"  List all available devices.\n"});
}

void DevicesCommand::run(int argumentCount, const wchar_t** arguments) {
    if (argumentCount == 0) {
        int listed = 0;
        // A device without a connection, or whose connection does not exist right now, is skipped
        // without being counted; the message for an empty list therefore depends on what was
        // printed, not on how many devices are known.
        DeviceList::forEach<DeviceBase*>([&](DeviceBase* device) {
            ZelvarDeviceConnection* conn = device->connection();
            if (conn != nullptr && conn->exists()) {
                printMessage(L"- %ls", device->commandName());
                ++listed;
            }
        });
        if (listed == 0)
            printMessage(L"No devices available");
        return;
    }
    // This word starts a loop that returns only when cancelled, or at once when the model it
    // watches has no connection.
    if (std::wcscmp(arguments[0], L"test") == 0)
        probeLoop();
    else
        printFailure(L"Unknown argument: '%ls'. 'zvr devices' takes none.", arguments[0]);
}

// Watches a single device model and prints one table each time it appears or disappears. Both a
// missing device and a missing connection end it before the loop starts.
void DevicesCommand::probeLoop() {
    DeviceBase* device = DeviceList::findByModelEx(DeviceModel_OlrenSense);
    ZelvarDeviceConnection* conn = device ? device->connection() : nullptr;
    if (conn == nullptr)
        return;
    bool attached = conn->exists();
    // Starting with true makes the first pass print a table for the present state, attached or
    // not, instead of waiting for the first change.
    bool changed = true;
    m_running = true;
    while (m_running) {
        // Polled once per pass. The loop sleeps only when nothing has changed, so the pass after a
        // table polls again without delay.
        bool now = conn->exists();
        if (now != attached) {
            attached = now;
            changed = true;
        }
        if (!changed) {
            Platform::sleep(1000);
            continue;
        }
        if (attached) {
            // The boot app is visited first and the normal app last, so the round ends by asking
            // the device to return to normal running. The connection stays open across both
            // switches and is closed before the results are printed.
            printBytes("%s\n", kBorder);
            printBytes("| MODEL:      %s                    |\n", device->modelName());
            // The table below says "N/A" for whatever these leave unread.
            (void)conn->open();
            (void)device->switchCurrentApp(Application_Boot, kSwitchAttempts);
            // The carriage return leaves the cursor at the start of the line for the next text to
            // overwrite. With no newline a buffered stdout may hold this back, hence the flush
            // before the long wait.
            printBytes("| Switching to bootloader. Please wait.. |\r");
            std::fflush(stdout);
            DeviceBase::FirmwareVersion bootFirmware, firmware;
            DeviceBase::DeviceVersion bootDevice, version;
            // The switch back to Application_Normal follows whatever this returns, so a failed or
            // cancelled read does not skip the request to leave boot mode.
            bool bootOk = readVersionsIn(device, Application_Boot, bootFirmware, bootDevice, m_running);
            (void)device->switchCurrentApp(Application_Normal, kSwitchAttempts);
            printBytes("| Switching to firmware. Please wait..   |\r");
            std::fflush(stdout);
            bool firmwareOk = readVersionsIn(device, Application_Normal, firmware, version, m_running);
            conn->close();
            if (bootOk) {
                // Forty characters plus the terminator that copyPrintable adds. strnlen stops at
                // 40 even if the device sent no terminator, and the %.7s below then shows just the
                // first seven characters.
                char revision[41];
                copyPrintable(revision, reinterpret_cast<const unsigned char*>(bootFirmware.revision),
                              static_cast<unsigned int>(strnlen(bootFirmware.revision, 40)));
                printBytes("| BOOTLOADER: %d.%d (%.7s) | %X %X |\n", bootFirmware.major, bootFirmware.minor,
                           revision, bootDevice.vendorId, bootDevice.productId);
                if (firmwareOk) {
                    copyPrintable(revision, reinterpret_cast<const unsigned char*>(firmware.revision),
                                  static_cast<unsigned int>(strnlen(firmware.revision, 40)));
                    printBytes("| FIRMWARE:   %d.%d (%.7s) | %X %X |\n", firmware.major, firmware.minor,
                               revision, version.vendorId, version.productId);
                } else {
                    printBytes("%s\n", kFirmwareNotAvailable);
                }
            } else {
                printBytes("| BOOTLOADER: N/A                        |\n");
                printBytes("%s\n", kFirmwareNotAvailable);
            }
            printBytes("%s\n", kBorder);
        } else {
            printBytes("%s\n", kBorder);
            printBytes("| MODEL:      N/A                        |\n");
            printBytes("| BOOTLOADER: N/A                        |\n");
            printBytes("%s\n", kFirmwareNotAvailable);
            printBytes("%s\n", kBorder);
        }
        std::fflush(stdout);
        // Sends the following passes to the sleeping branch until exists() flips again.
        changed = false;
    }
}

void ResetCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls reset", {L"  Deletes most device settings and profiles."});
}

// Any argument at all is refused before the device is touched, because the reset itself starts
// without asking for confirmation.
void ResetCommand::run(DeviceBase* device, int argumentCount, const wchar_t**) {
    if (argumentCount > 0) {
        printFailure(L"Invalid argument.");
        printUsage(true);
        return;
    }
    printResult(device->reset(), L"Succeeded to reset device.", L"Failed to reset device.");
}

void PokeCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls poke [forever]",
              {L"  Poke the device and measure the round-trip time.",
               L"  If 'forever' is specified, pokes repeatidly until cancelled (usually Ctrl-C) from "
               L"command-line."});
}

// The first word picks the transfer type or the size, and the last word may ask for repetition.
// 'poke 16 forever' sets size to 16 and repeats; in 'poke forever' the same word is looked at by
// both tests. A negative number, or a word that textToInt rejects, leaves size at 0 without a
// message.
void PokeCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    int size = 0;
    ZelvarDeviceConnection::TransferType type = ZelvarDeviceConnection::TransferType_Normal;
    // The object may be run more than once, so a value left from an earlier run must not turn a
    // single poke into a loop.
    m_running = false;
    if (argumentCount > 0) {
        if (std::wcscmp(arguments[0], L"carelessly") == 0) {
            type = ZelvarDeviceConnection::TransferType_WriteOnly;
        } else if (std::wcscmp(arguments[0], L"gently") == 0) {
            type = ZelvarDeviceConnection::TransferType_FlushFirst;
        } else {
            int value = 0;
            if (textToInt(value, arguments[0]) && value >= 0)
                size = value;
        }
        // m_running is set before enableCancel, so a cancel arriving straight afterwards is not
        // overwritten by this assignment. The index is valid because argumentCount is above zero
        // here.
        if (std::wcscmp(arguments[argumentCount - 1], L"forever") == 0) {
            m_running = true;
            enableCancel();
        }
    }
    ZelvarDeviceConnection* conn = device->connection();
    // The body comes before the test, so a poke without 'forever' still happens once.
    do {
        // Restarted on each round, so the printed time covers one poke and not the pauses between
        // them. A failed poke prints no time.
        startTimer();
        if (const ZvStatus poked = device->poke(size, type)) {
            stopTimer();
            printTimer(L"Device poked back");
        } else {
            printFailure(poked, L"Device failed to poke back.");
            // Closing makes isOpen() false, which is what sends a repeated poke into the reopening
            // loop below instead of poking again over the connection that just failed.
            conn->close();
        }
        // Until the device is back or the user stops: each failed open is
        // the same absence again, not news.
        while (m_running && !conn->isOpen()) {
            // Keeps the wait for an absent device from spinning. Cancelling is noticed within
            // about one such pause plus the open that follows it.
            Platform::sleep(100);
            (void)conn->open();
        }
    } while (m_running);
}

void VersionCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls version", {L"  Get the software and device version."});
}

// The software lines need no device and come first, so they appear even when nothing answers. The
// device and firmware reads are independent: a failure of one is printed and the next is still
// tried.
void VersionCommand::run(DeviceBase* device, int, const wchar_t**) {
    printMessage(L"Software:");
    printMessage(L"  Version:    1.5");
    printMessage(L"  Revision:   %hs", ZVR_REVISION_TEXT);

    DeviceBase::DeviceVersion version;
    // The status is declared in the condition so that the else branch can still hand it to
    // printFailure for its reason.
    if (const ZvStatus read = device->getDeviceVersion(version); read) {
        printMessage(L"Device:");
        printMessage(L"  VendorID:   %X", version.vendorId);
        printMessage(L"  ProductID:  %X", version.productId);
        printMessage(L"  UniqueID:   %X-%X-%X", version.uniqueId[0], version.uniqueId[1],
                     version.uniqueId[2]);
    } else {
        printFailure(read, L"Failed to get device version.");
    }

    // Starts at 0, which the checks below treat as no mode known and which prints no heading.
    int app = 0;
    // Without it the firmware lines go without their heading; the version
    // read below says whether the device answers.
    (void)device->readCurrentApp(app);
    if (app == Application_Normal || app == Application_Test)
        printMessage(L"Firmware:");
    else if (app == Application_Boot)
        printMessage(L"Firmware (boot):");
    else if (app != 0)
        printMessage(L"Firmware (unknown):");

    DeviceBase::FirmwareVersion firmware;
    if (const ZvStatus read = device->getFirmwareVersion(firmware); read) {
        char revision[41];
        copyPrintable(revision, reinterpret_cast<const unsigned char*>(firmware.revision),
                      static_cast<unsigned int>(strnlen(firmware.revision, 40)));
        // The star takes its width from minorDigits, which must therefore come before minor. Major
        // 1, minor 7 and minorDigits 2 print as 1.07, where a plain %i would give 1.7.
        printMessage(L"  Version:    %i.%0*i", firmware.major, firmware.minorDigits, firmware.minor);
        printMessage(L"  Revision:   %.7hs", revision);
    } else {
        printFailure(read, L"Failed to get firmware version.");
    }
}

void ErrorsCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls errors", {L"  Get the error codes from the device.\n"});
    printForm(detailed, L"%ls errors reset", {L"  Reset all error codes from the device."});
}

// Without words it lists the errors; with exactly 'reset' it clears them. Anything else, such as
// 'errors reset now', changes nothing on the device and prints the usage.
void ErrorsCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    if (argumentCount == 0) {
        unsigned int mask = 0;
        if (const ZvStatus read = mouse->getErrorCodes(mask); !read) {
            printFailure(read, L"Failed to get device error codes.");
        } else if (mask == 0) {
            printMessage(L"There are no device errors.");
        } else {
            // The mask holds one error per bit. A mask of 0x5 has bits 0 and 2 set and prints
            // errors 1 and 3: the number shown counts from one, while errorCodeToText gets the bit
            // itself. The unsigned 1u keeps the shift by 31 well defined.
            for (int bit = 0; bit < 32; ++bit) {
                if (mask & (1u << bit))
                    printMessage(L"* Error %d: %ls.", bit + 1, errorCodeToText(bit));
            }
        }
        return;
    }
    if (argumentCount == 1 && std::wcscmp(arguments[0], L"reset") == 0) {
        printResult(mouse->resetErrorCodes(), L"Succeeded to reset device error codes.",
                    L"Failed to reset device error codes.");
        return;
    }
    printFailure(L"Invalid argument.");
    printUsage(true);
}

void ModeCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls mode", {L"  Check wether the device is running in boot or normal mode.\n"});
    printForm(detailed, L"%ls mode boot", {L"  Switch the device to run in boot mode.\n"});
    printForm(detailed, L"%ls mode normal", {L"  Switch the device to run in normal mode."});
}

// Matches whole words, case included. A result of 0 means no match, so this relies on no
// Application constant being 0.
int ModeCommand::modeToApp(const wchar_t* mode) {
    if (std::wcscmp(mode, L"boot") == 0)
        return Application_Boot;
    if (std::wcscmp(mode, L"normal") == 0)
        return Application_Normal;
    if (std::wcscmp(mode, L"test") == 0)
        return Application_Test;
    return 0;
}

void ModeCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    if (argumentCount == 0) {
        int app = 0;
        if (const ZvStatus read = device->readCurrentApp(app); !read) {
            printFailure(read, L"Failed to get current device mode.");
            return;
        }
        const wchar_t* name = app == Application_Boot     ? L"boot"
                              : app == Application_Normal ? L"normal"
                              : app == Application_Test   ? L"test"
                                                          : L"unknown";
        printMessage(L"Device is running in %ls mode.", name);
        return;
    }
    // Only the first word is looked at. 'test' is accepted here as well as the two modes that the
    // usage names.
    int app = modeToApp(arguments[0]);
    if (app == 0) {
        printFailure(L"Invalid argument.");
        printUsage(true);
        return;
    }
    // Nothing here reads the mode back afterwards, so the success text claims only that the
    // command was sent.
    printResult(device->switchCurrentApp(app, kSwitchAttempts), L"Sent command to switch device mode.",
                L"Failed to switch device mode.");
}

// Takes an optional area word, an optional hexadecimal address and a decimal size. 'dump ram 100
// 32' reads 32 bytes at 0x100 in the RAM area, and 'dump 64' reads 64 bytes at address 0 with
// MemoryOffset_Absolute.
void DumpCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    if (argumentCount == 0) {
        fail();
        return;
    }

    // The header is used as a printf format with the address and then the size, so each one must
    // hold a %X followed by a %d and nothing else that takes an argument.
    struct Area {
        const wchar_t* word;
        ZvMemoryOffset area;
        const char* header;
    };
    static const Area kAreas[] = {
        {L"bootloader", MemoryOffset_Bootloader, "DUMPING FIRMWARE + 0x%X (%d bytes)\n"},
        {L"firmware", MemoryOffset_Firmware, "DUMPING FIRMWARE + 0x%X (%d bytes)\n"},
        {L"filesystem", MemoryOffset_Filesystem, "DUMPING FILESYSTEM + 0x%X (%d bytes)\n"},
        {L"ram", MemoryOffset_Ram, "DUMPING RAM + 0x%X (%d bytes)\n"},
    };
    ZvMemoryOffset area = MemoryOffset_Absolute;
    const char* header = "DUMPING 0x%X (%d bytes)\n";
    // A matching area word is stepped over, so the address and size are parsed the same way with
    // or without it. A word that matches nothing stays in place and is read as a number: 'dump
    // xyz' gives size 0 and is refused by the range check.
    for (const Area& candidate : kAreas) {
        if (std::wcscmp(arguments[0], candidate.word) == 0) {
            area = candidate.area;
            header = candidate.header;
            ++arguments;
            --argumentCount;
            break;
        }
    }

    unsigned int address = 0;
    long size = 0;
    if (argumentCount == 1) {
        size = std::wcstol(arguments[0], nullptr, 10);
    } else if (argumentCount == 2) {
        address = static_cast<unsigned int>(std::wcstoul(arguments[0], nullptr, 16));
        size = std::wcstol(arguments[1], nullptr, 10);
    } else {
        fail();
        return;
    }
    // Checked while size is still a signed long, so a negative value cannot turn into a huge
    // buffer in the casts below. The upper bound also keeps the row offsets of printDump within
    // their four hexadecimal digits.
    if (size < 1 || size > 65534) {
        fail();
        return;
    }

    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    unsigned int read = mouse->readMemory(buffer.data(), area, address, static_cast<unsigned int>(size));
    printBytes(header, address, static_cast<int>(size));
    // A short read is reported as a failure, but the bytes that did arrive are still dumped after
    // the error.
    if (read != static_cast<unsigned int>(size)) {
        fail();
        printBytes("ERROR: Could only read %d of %d bytes.\n", static_cast<int>(read),
                   static_cast<int>(size));
    }
    // A count above the buffer's size is cut down to it, so printDump cannot run past the end.
    if (read > 0)
        printDump(buffer.data(), read < buffer.size() ? read : static_cast<unsigned int>(buffer.size()));
    std::fflush(stdout);
}

// Prints rows of sixteen bytes. A size of 20 gives the rows 0000 and 0010, the second with four
// bytes. The five leading spaces match the width of the offset column, and each heading is three
// characters wide like each byte.
void DumpCommand::printDump(const unsigned char* buffer, unsigned int size) {
    printBytes("     ");
    for (int column = 0; column < 16; ++column)
        printBytes(" %.1X ", column);
    printBytes("\n");
    for (unsigned int offset = 0; offset < size; offset += 16) {
        printBytes("%.4X ", offset);
        for (unsigned int i = offset; i < offset + 16 && i < size; ++i)
            printBytes("%.2x ", buffer[i]);
        printBytes("\n");
    }
}

// Only the 'px' form is handled. The count is tested first, so arguments[0] is not touched when
// there are no words.
void RegCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    if (argumentCount == 0 || std::wcscmp(arguments[0], L"px") != 0) {
        printFailure(L"Not supported yet: Try %ls reg px [<bank>] <address>", prefix());
        return;
    }
    uint8_t bank = 0;
    unsigned int address = 0;
    // The count includes 'px' itself. 'reg px 1 2a' reads register 0x2A in bank 1, and 'reg px 2a'
    // reads the same register in bank 0. Both numbers are hexadecimal.
    if (argumentCount == 3) {
        bank = static_cast<uint8_t>(std::wcstoul(arguments[1], nullptr, 16));
        address = static_cast<unsigned int>(std::wcstoul(arguments[2], nullptr, 16));
    } else if (argumentCount == 2) {
        address = static_cast<unsigned int>(std::wcstoul(arguments[1], nullptr, 16));
    } else {
        printFailure(L"Invalid number of arguments: Try %ls reg px [<bank>] <address>", prefix());
        return;
    }
    unsigned int value = 0;
    if (const ZvStatus read = mouse->readRegistry(RegistryType_Sensor, bank, address, value))
        printMessage(L"Bank %x register %x := %x", bank, address, value);
    else
        printFailure(read, L"Unable to read bank %x registry %x", bank, address);
}

void TraceCommand::run(DeviceBase* device, int, const wchar_t**) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    // The longest trace reply is one full payload; one more byte ends the text.
    unsigned char buffer[64 + 1];
    // As large as buffer, so 64 characters and the terminator written by copyPrintable just fit.
    char text[sizeof buffer];
    m_running = true;
    while (m_running) {
        // Zero and negative results are treated alike: nothing is printed and the loop reads
        // again.
        int read = mouse->readTraceBuffer(buffer);
        if (read > 0) {
            // Cut to 64 so that the terminator lands at text[64] at the latest, which is the last
            // element.
            unsigned int length = static_cast<unsigned int>(read) < 64 ? static_cast<unsigned int>(read) : 64;
            copyPrintable(text, buffer, length);
            printBytes("%s\n", text);
            std::fflush(stdout);
        }
    }
}

void SqualCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls squal", {L"  Read the surface quality from the device."});
}

void SqualCommand::run(DeviceBase* device, int, const wchar_t**) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    MouseDeviceCapabilities capabilities;
    const ZvStatus read = mouse->getCapabilities(capabilities);
    // The capability field is looked at only when the read succeeded, since the structure is not
    // known to be filled otherwise.
    if (!read || capabilities.surfaceQualitySupported == 0) {
        printFailure(read, L"SQUAL not supported.");
        return;
    }
    int value = 0;
    // Multiplying before dividing keeps the integer percentage meaningful: 128 gives 12800 / 255 =
    // 50, and 255 gives 100. The raw value is printed beside it.
    if (const ZvStatus quality = mouse->readSurfaceQuality(value); !quality)
        printFailure(quality, L"SQUAL: unknown");
    else
        printMessage(L"Frame Average: %i%% (%d)", value * 100 / 255, value);
}

namespace {

// Product colour codes 1 to 5, in order.
constexpr const wchar_t* kProductColors[] = {L"black", L"blue", L"red", L"yellow", L"grey"};
// Indexed by code - 1, so it must keep the order and length of kProductColors. A new colour also
// means changing the limits of 5 in ColorCommand::run and the usage text.
constexpr const wchar_t* kProductColorNames[] = {L"Black", L"Blue", L"Red", L"Yellow", L"Grey"};
// Lies outside the codes 1 to 5, which lets ColorCommand::run also use it as the mark for a word
// that matched no colour.
constexpr uint8_t kReadOnlyColor = 255;

// The words come from the array that ColorCommand::run compares against, so what is offered is
// what is accepted.
void printProductColorWords() {
    ZelvarCommand::print(L"Available colors:");
    for (const wchar_t* word : kProductColors)
        ZelvarCommand::print(L" %ls", word);
    ZelvarCommand::printMessage(L".");
}

} // namespace

void ColorCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls color", {L"  Print Device Color.\n"});
    printForm(detailed, L"%ls color (black|blue|red|yellow|grey)", {L"  Set Device Color."});
}

void ColorCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    uint8_t code = kReadOnlyColor;
    if (argumentCount == 0) {
        const ZvStatus read = mouse->getProductColor(code);
        // The range check guards the array index as well as the meaning: code 3 picks element 2,
        // Red, while 0 or 255 would fall outside the table.
        if (read && code >= 1 && code <= 5) {
            printMessage(L"%ls", kProductColorNames[code - 1]);
        } else {
            printReason(read);
            fail();
        }
        printProductColorWords();
        return;
    }
    // The position gives the code, so 'red' at index 2 becomes 3. With no match, code keeps the
    // value it was given above.
    for (uint8_t i = 0; i < 5; ++i) {
        if (std::wcscmp(arguments[0], kProductColors[i]) == 0)
            code = static_cast<uint8_t>(i + 1);
    }
    // A word we do not know must not pass for a colour that was set.
    if (argumentCount > 1 || code == kReadOnlyColor) {
        printFailure(L"Invalid argument.");
        printUsage(true);
        return;
    }
    const ZvStatus set = mouse->getProductColor(code);
    if (code != kReadOnlyColor)
        printMessage(L"Color set to: (%d)", code);
    else
        printFailure(set, L"Faild to set Color");
}

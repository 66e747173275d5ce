#include "console/ZelvarCommand.h"

#include "KeyboardLayoutManager.h"
#include "Platform.h"
#include "common/Suggestion.h"
#include "common/ZelvarText.h"
#include "console/ServerDevices.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

// Raw pointers that are not owned: constructors add them and destructors take them out.
// Registration order decides which match wins and the order of the help text.
std::vector<ZelvarCommand*> ZelvarCommand::m_commands;
// Null except while execute is inside a command's run.
std::atomic<ZelvarCommand*> ZelvarCommand::m_runningCommand{nullptr};
DeviceBase* ZelvarCommand::m_environmentDevice = nullptr;
const wchar_t* ZelvarCommand::m_environmentCommandName = nullptr;
// Points into the array given to execute, not a copy, so that array must outlive the run.
const wchar_t** ZelvarCommand::m_environmentArguments = nullptr;
int ZelvarCommand::m_environmentArgumentCount = 0;
int ZelvarCommand::m_exitStatus = ZelvarCommand::ExitStatus_Success;
std::vector<ZelvarProfileCommand*> ZelvarProfileCommand::m_profileCommands;

namespace {

// Whether the running command has printed anything yet.
bool g_printed = false;

// Indexed by error code, so the order of the entries is the mapping: code 4 gives "Detected
// invalid filesystem", and code 21, one past the end, gives "Unknown error". An entry inserted in
// the middle would shift the texts after it.
constexpr const wchar_t* kErrorCodeTexts[] = {
    L"System hard fault dectected",
    L"System memory fault detected",
    L"System bus fault detected",
    L"System usage fault detected",
    L"Detected invalid filesystem",
    L"",
    L"Failed to write to EEPROM",
    L"Detected USB race condition",
    L"Failed to transmit USB data",
    L"Failed to receive USB data",
    L"Failed to transmit HID data",
    L"Failed to connect to the heart-rate sensor",
    L"Failed to connect to the optical sensor",
    L"Detected incomplete flashed firmware",
    L"Failed to start flashing firmware",
    L"Failed to stop flashing firmware",
    L"Failed to unlock flash memory",
    L"Failed to erase flash memory",
    L"Failed to write to flash memory",
    L"Failed to verify flash memory",
    L"Flash locked unexpectedly",
};

// Indexed by flash state, 0 to 4; the position of a text is its meaning.
constexpr const wchar_t* kFlashStateTexts[] = {
    L"Not ready to flash device", L"Ready to flash device",  L"Flashing device",
    L"Succeeded to flash device", L"Failed to flash device",
};

// Indexed by flash result, 0 to 4, with success first.
constexpr const wchar_t* kFlashResultTexts[] = {
    L"Succeeded to flash device",
    L"Failed to flash device: Not ready",
    L"Failed to flash device: Already flashing",
    L"Failed to flash device: Unexpectedly stopped",
    L"Failed to flash device",
};

// Takes the table by reference to an array so that N is deduced and the bound follows the table
// when entries are added.
template <size_t N>
const wchar_t* lookup(const wchar_t* const (&table)[N], long index, const wchar_t* otherwise) {
    // The sign is tested before the cast; a negative index would otherwise turn into a huge
    // size_t.
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : otherwise;
}

// Formats wide text and writes it as UTF-8 through the narrow stdout stream.
void writeWide(const wchar_t* format, va_list args) {
    // A starting size only: a result that does not fit makes the loop retry with 1024, 4096 and so
    // on, up to 1048576 characters.
    std::wstring text(256, L'\0');
    for (;;) {
        va_list copy;
        // vswprintf uses up the list it is given, so each attempt needs its own copy of args.
        va_copy(copy, args);
        int n = std::vswprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            // n leaves out the terminating null, so this trims the buffer to just the formatted
            // text.
            text.resize(static_cast<size_t>(n));
            break;
        }
        // vswprintf reports a short buffer and an unconvertible argument
        // alike; give up past a size no console line reaches.
        if (text.size() >= (1u << 20))
            return;
        text.resize(text.size() * 4);
    }
    // What no UTF-8 sequence can carry is shown as the replacement character.
    for (wchar_t& c : text) {
        // Where wchar_t is signed, a negative value becomes a very large one here and is caught by
        // the upper bound below.
        const auto code = static_cast<uint32_t>(c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            c = static_cast<wchar_t>(0xFFFD);
    }
    const std::string bytes = ToUTF8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    g_printed = true;
}

void writeLine(const wchar_t* format, va_list args) {
    writeWide(format, args);
    std::fputc('\n', stdout);
    // Flushed per line, so that a message shows at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

// The name is kept as a pointer, so the text must live as long as the command; a string literal
// does.
ZelvarCommand::ZelvarCommand(const wchar_t* name) : m_name(name) {
    m_commands.push_back(this);
}

ZelvarCommand::~ZelvarCommand() {
    m_commands.erase(std::remove(m_commands.begin(), m_commands.end(), this), m_commands.end());
}

// Looks at the command word alone. Commands that share a first word must override this, as the
// profile commands do.
bool ZelvarCommand::matches(const wchar_t* name, const wchar_t**, int) const {
    return name != nullptr && std::wcscmp(name, m_name) == 0;
}

int ZelvarCommand::execute(int argumentCount, const wchar_t** arguments) {
    // The state is static and would otherwise carry over from an earlier call: an old failure
    // would stick, since fail never lowers the status.
    m_exitStatus = ExitStatus_Success;
    m_environmentDevice = nullptr;
    m_environmentCommandName = nullptr;
    m_environmentArguments = nullptr;
    m_environmentArgumentCount = 0;

    if (argumentCount > 1) {
        for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
            DeviceBase* device = DeviceList::device(i);
            // The count is tested again in the loop because a match shortens the words, and
            // arguments[1] must still exist for the next comparison.
            if (device == nullptr || argumentCount < 2)
                continue;
            if (std::wcscmp(arguments[1], device->commandName()) == 0) {
                m_environmentDevice = device;
                // Steps over the device word so that arguments[1] is the command word with or
                // without a device. For "zvr X profile 2", where X is a device's command name,
                // "profile" moves to index 1 and the count drops from 4 to 3.
                ++arguments;
                --argumentCount;
            }
        }
    }
    if (argumentCount >= 2) {
        m_environmentCommandName = arguments[1];
        if (argumentCount >= 3) {
            // Stays null when nothing follows the command word; commands have to go by the count.
            m_environmentArguments = arguments + 2;
            m_environmentArgumentCount = argumentCount - 2;
        }
    }

    // A device word with nothing after it names no command: show what there is.
    if (m_environmentCommandName == nullptr) {
        printMessage(L"No command given for %ls.",
                     m_environmentDevice != nullptr ? m_environmentDevice->commandName() : L"zvr");
        printHelp();
        fail();
        return m_exitStatus;
    }

    for (ZelvarCommand* command : m_commands) {
        if (command->matches(m_environmentCommandName, m_environmentArguments, m_environmentArgumentCount)) {
            // Set before run, so that a break during the run finds the command whose onCancel it
            // should call.
            m_runningCommand.store(command);
            // Cleared here so that only what this command prints counts for the check after the
            // run.
            g_printed = false;
            command->run(m_environmentArgumentCount, m_environmentArguments);
            // Done for every command, also one that returned early without calling disableCancel.
            // The handler goes first and the pointer second, so the pointer is still set for as
            // long as the handler is installed.
            Platform::removeBreakHandler();
            m_runningCommand.store(nullptr);
            // A failure always comes with a line that says so, even where a
            // command had nothing of its own to say about its arguments.
            if (m_exitStatus != ExitStatus_Success && !g_printed)
                printMessage(L"'%ls' failed; see 'zvr help %ls' for what it takes.", m_environmentCommandName,
                             m_environmentCommandName);
            return m_exitStatus;
        }
    }
    printFailure(L"Unknown command: '%ls'.", m_environmentCommandName);
    printUnknownProfileWord(m_environmentCommandName, m_environmentArguments, m_environmentArgumentCount);
    // Device words are offered only when none was recognised; after a device, the wrong word can
    // only be a command.
    printSuggestion(m_environmentCommandName, m_environmentDevice == nullptr);
    printHelp();
    return m_exitStatus;
}

void ZelvarCommand::printUnknownProfileWord(const wchar_t* name, const wchar_t** arguments,
                                            int argumentCount) {
    // For any other first word there is no sub-command to blame, and nothing is printed.
    if (name == nullptr || std::wcscmp(name, L"profile") != 0)
        return;
    // "profile" itself is right; the word after it (or after the index) is not.
    const wchar_t* word = ZelvarProfileCommand::subcommandWord(arguments, argumentCount);
    if (word[0] != L'\0')
        printMessage(L"'%ls' is not a profile command; see 'zvr help profile'.", word);
}

void ZelvarCommand::printSuggestion(const wchar_t* word, bool withDevices) {
    // A command word that did not match names the right command with wrong
    // words after it ("profile 1 asign"); another command would mislead.
    for (ZelvarCommand* command : m_commands) {
        if (std::wcscmp(word, command->m_name) == 0)
            return;
    }
    // Candidates are the device words, if wanted, and the first word of each command. Profile
    // commands all add "profile", so the same word can be in the list several times.
    std::vector<const wchar_t*> words;
    if (withDevices) {
        for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
            if (DeviceBase* device = DeviceList::device(i))
                words.push_back(device->commandName());
        }
    }
    for (ZelvarCommand* command : m_commands)
        words.push_back(command->m_name);
    if (const wchar_t* near = oneEditAway(word, words))
        printMessage(L"Did you mean '%ls'?", near);
}

void ZelvarCommand::fail(ExitStatus status) {
    // Taking the maximum makes the order of calls irrelevant: after status 2, a plain fail()
    // leaves it at 2.
    m_exitStatus = std::max(m_exitStatus, static_cast<int>(status));
}

void ZelvarCommand::printHelp() {
    for (ZelvarCommand* command : m_commands)
        command->printUsage(false);
    std::fflush(stdout);
}

void ZelvarCommand::printHelp(const wchar_t* name, const wchar_t** arguments, int argumentCount) {
    if (name == nullptr)
        return;
    bool matched = false;
    // Goes on after a match, unlike execute, so that every command accepting these words prints
    // its usage.
    for (ZelvarCommand* command : m_commands) {
        if (command->matches(name, arguments, argumentCount)) {
            command->printUsage(true);
            matched = true;
        }
    }
    if (!matched) {
        printFailure(L"Unknown command: '%ls'.", name);
        printUnknownProfileWord(name, arguments, argumentCount);
        printSuggestion(name, false);
    }
}

void ZelvarCommand::printMessage(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void ZelvarCommand::printFailure(const wchar_t* format, ...) {
    // Static, like the status it sets, so code without a command object at hand can report a
    // failure too.
    fail();
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void ZelvarCommand::printResult(bool succeeded, const wchar_t* success, const wchar_t* failure) {
    if (succeeded)
        printMessage(L"%ls", success);
    else
        printFailure(L"%ls", failure);
}

void ZelvarCommand::printResult(const ZvStatus& status, const wchar_t* success, const wchar_t* failure) {
    // The reason has to be printed before the command's own line, which is why this does not
    // simply pass the status on as a bool.
    printReason(status);
    printResult(static_cast<bool>(status), success, failure);
}

void ZelvarCommand::printReason(const ZvStatus& status) {
    if (!status)
        printReason(status.error());
}

void ZelvarCommand::printReason(const ZvError& error) {
    // The reason is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    if (error.ownLine() && !error.reason().empty())
        printBytes("%s\n", error.reason().c_str());
}

// The reason is printed on one side of the command's line at most: printReason takes errors with
// ownLine set, printReasonAfter those without it. An empty reason adds no line.
void ZelvarCommand::printFailure(const ZvStatus& status, const wchar_t* format, ...) {
    printReason(status);
    fail();
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
    printReasonAfter(status);
}

void ZelvarCommand::printReasonAfter(const ZvStatus& status) {
    // A reason the layers below kept to themselves follows the command's own
    // line, so the line a script matches stays first.
    if (!status && !status.error().ownLine() && !status.error().reason().empty())
        printBytes("Reason: %s\n", status.error().reason().c_str());
}

// Adds no newline and does not flush, so the text may wait in the stdout buffer until something
// else flushes it.
void ZelvarCommand::print(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeWide(format, args);
    va_end(args);
}

// For text that is already bytes: it skips the wide conversion and the replacement of invalid
// characters.
void ZelvarCommand::printBytes(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    g_printed = true;
}

void ZelvarCommand::printProgress(int current, int total) {
    // A total of 0 counts as finished, which avoids the division and shows 100%.
    float fraction = total != 0 ? static_cast<float>(current) / static_cast<float>(total) : 1.0f;
    print(L"%3d%% [", static_cast<int>(fraction * 100.0f));
    // The bar is 20 cells wide and both figures are cut, not rounded: 5 of 8 is 0.625, shown as
    // 62% with 12 cells filled and 8 blank.
    int filled = static_cast<int>(fraction * 20.0f);
    std::string bar;
    // The second bound keeps the bar at 20 cells when current exceeds total.
    for (int i = 0; i < filled && i < 20; ++i)
        bar += '=';
    for (int i = std::max(filled, 0); i < 20; ++i)
        bar += ' ';
    // The line is ended only once current reaches total; until then the cursor stays on it.
    bar += current < total ? "]" : "]\n";
    std::fputs(bar.c_str(), stdout);
    std::fflush(stdout);
}

void ZelvarCommand::printForm(bool detailed, const wchar_t* form,
                              std::initializer_list<const wchar_t*> description) const {
    // The form itself is the format and takes the prefix as its one argument, so a literal percent
    // sign in it must be doubled. The description lines go through "%ls" and need no such care.
    printMessage(form, prefix());
    if (!detailed)
        return;
    for (const wchar_t* line : description)
        printMessage(L"%ls", line);
}

void ZelvarCommand::startTimer() {
    // One field serves twice: it holds the start time until stopTimer replaces it with the elapsed
    // milliseconds. printTimer therefore makes sense only after both calls, in that order.
    m_timerMillis = Platform::getTimeMillis();
}

void ZelvarCommand::stopTimer() {
    m_timerMillis = Platform::getTimeMillis() - m_timerMillis;
}

void ZelvarCommand::printTimer(const wchar_t* label) const {
    if (m_timerMillis == 0)
        printMessage(L"%ls in <1ms.", label);
    else if (m_timerMillis < 1000)
        printMessage(L"%ls in %ims.", label, static_cast<int>(m_timerMillis));
    else
        printMessage(L"%ls in %is.", label, static_cast<int>(m_timerMillis / 1000));
}

void ZelvarCommand::enableCancel() {
    Platform::addBreakHandler(&ZelvarCommand::breakHandler);
}

void ZelvarCommand::breakHandler() {
    // The pointer is loaded once and kept, so the null test and the call see the same command even
    // if execute clears the member in between.
    if (ZelvarCommand* command = m_runningCommand.load())
        command->onCancel();
}

void ZelvarCommand::disableCancel() {
    Platform::removeBreakHandler();
}

const wchar_t* ZelvarCommand::errorCodeToText(int code) {
    return lookup(kErrorCodeTexts, code, L"Unknown error");
}

const wchar_t* ZelvarCommand::flashStateToText(int state) {
    return lookup(kFlashStateTexts, state, L"Unknown flash state");
}

const wchar_t* ZelvarCommand::flashResultToText(int result) {
    return lookup(kFlashResultTexts, result, L"Unknown flash result");
}

void ZelvarDeviceCommand::run(int argumentCount, const wchar_t** arguments) {
    // The device execute recognised on the command line; null when the line named none.
    DeviceBase* device = m_environmentDevice;
    if (device == nullptr) {
        fail();
        print(L"No valid device was specified.\n");
        return;
    }
    ZelvarDeviceConnection* conn = device->connection();
    if (conn == nullptr) {
        fail();
        print(L"%hs is not supported for this platform.\n", device->modelName());
        return;
    }
    if (!conn->exists()) {
        fail();
        print(L"%hs is not connected.\n", device->modelName());
        return;
    }
    // The connection is opened here and closed after the run, so a command's own run starts with
    // an open device and need not do either.
    const ZvStatus opened = conn->open();
    // Held by a zvr server of this machine: what the protocol can say, the
    // server says for us.
    if (!opened && opened.error().kind() == ZvError::Kind_Busy) {
        // Port 0 means no server of this machine lists the device; control then falls through to
        // the ordinary failure below.
        if (const int port = ServerDevices::serverHolding(*device)) {
            runThroughServer(device, port, argumentCount, arguments);
            return;
        }
    }
    if (!opened) {
        // A refusal, the udev rule for a missing permission, what the system said.
        printReason(opened);
        fail();
        print(L"Failed to connect to device %hs.\n", device->modelName());
        return;
    }
    run(device, argumentCount, arguments);
    conn->close();
}

void ZelvarDeviceCommand::runThroughServer(DeviceBase* device, int port, int argumentCount,
                                           const wchar_t** arguments) {
    if (!worksThroughServer(device, argumentCount, arguments)) {
        // Profile commands all carry the name "profile", so the message adds the sub-command word
        // to tell them apart; for other commands both extra parts are empty.
        const auto* profileCommand = dynamic_cast<const ZelvarProfileCommand*>(this);
        printFailure(
            L"'%ls%ls%ls' needs %ls itself, which the zvr server on port %d holds: its protocol has no "
            L"request for this. Stop the server ('systemctl --user stop zvr') to run it.",
            m_name, profileCommand != nullptr ? L" " : L"",
            profileCommand != nullptr ? profileCommand->subcommandName() : L"", device->commandName(), port);
        return;
    }
    if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
        ServerMouse standIn(*mouse, port);
        run(&standIn, argumentCount, arguments);
    } else if (dynamic_cast<KeyboardDevice*>(device) != nullptr) {
        ServerKeyboard standIn(port);
        run(&standIn, argumentCount, arguments);
    }
}

// Without an index, profileIndex is left untouched, so the caller has to set its default first.
// For the words "3 assign 4" it ends with index 3, one word left and arguments at "4". When it
// returns false, no word has been taken.
bool ZelvarProfileCommand::takeIndex(int& argumentCount, const wchar_t**& arguments, uint8_t& profileIndex,
                                     bool report) {
    int value = 0;
    if (argumentCount > 0 && looksLikeNumber(arguments[0])) {
        // 1e9 or 99999999999 is no index, and not a sub-command word either.
        if (!textToInt(value, arguments[0])) {
            if (report)
                printFailure(L"Invalid profile index %ls. It must be in range 0-254.", arguments[0]);
            return false;
        }
        // 255 is refused because run uses it to mean that no index was given.
        if (value < 0 || value > 254) {
            if (report)
                printFailure(L"Invalid profile index %d. It must be in range 0-254.", value);
            return false;
        }
        profileIndex = static_cast<uint8_t>(value);
        ++arguments;
        --argumentCount;
    }
    // The sub-command word.
    if (argumentCount > 0) {
        // Skipped without a check, because matches has already compared this word with the
        // command's own.
        ++arguments;
        --argumentCount;
    }
    return true;
}

// Ends up in two lists: the base constructor enters it among all commands under "profile", and
// this one among the profile commands.
ZelvarProfileCommand::ZelvarProfileCommand(const wchar_t* profileCommandName)
    : ZelvarDeviceCommand(L"profile"), m_profileCommandName(profileCommandName) {
    m_profileCommands.push_back(this);
}

ZelvarProfileCommand::~ZelvarProfileCommand() {
    m_profileCommands.erase(std::remove(m_profileCommands.begin(), m_profileCommands.end(), this),
                            m_profileCommands.end());
}

// Decides what an index is with looksLikeNumber, as takeIndex does, so the word matched here is
// the one skipped there. "2 assign" and "assign" both give "assign". The result is not null as
// long as the words are not, so callers can compare it directly.
const wchar_t* ZelvarProfileCommand::subcommandWord(const wchar_t** arguments, int argumentCount) {
    if (argumentCount <= 0 || arguments == nullptr)
        return L"";
    if (!looksLikeNumber(arguments[0]))
        return arguments[0];
    return argumentCount > 1 ? arguments[1] : L"";
}

// The base version would accept "profile" for each of these commands and the first one registered
// would always win, so the sub-command word must match too.
bool ZelvarProfileCommand::matches(const wchar_t* name, const wchar_t** arguments, int argumentCount) const {
    if (name == nullptr || std::wcscmp(name, L"profile") != 0)
        return false;
    return std::wcscmp(subcommandWord(arguments, argumentCount), m_profileCommandName) == 0;
}

void ZelvarProfileCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    // 255 stands for no index given; each command decides what that means for it.
    uint8_t profileIndex = 255;
    if (!takeIndex(argumentCount, arguments, profileIndex, true))
        return;
    runOnDevice(device, profileIndex, argumentCount, argumentCount > 0 ? arguments : nullptr);
}

void ZelvarProfileCommand::runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                                       const wchar_t** arguments) {
    // The cast gives null for a device that is not a mouse, so the mouse overload must check its
    // pointer before using it.
    run(dynamic_cast<MouseDevice*>(device), profileIndex, argumentCount, arguments);
}

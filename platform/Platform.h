#pragma once

#include "devices/ZelvarDeviceModel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ZelvarDeviceConnection;

// Every operating-system service the system uses outside the transports.
class Platform {
public:
    enum IconSize { IconSize_16 = 16, IconSize_32 = 32, IconSize_64 = 64 };

    static uint64_t getTimeMillis();
    // The same clock in microseconds (whole milliseconds on a driven clock).
    static uint64_t getTimeMicros();
    static void sleep(unsigned long millis);
    static int getSystemErrorCode();
    // Whether the other end of a connected socket has closed it (or reset
    // it), whatever it sent before that is still unread. Never blocks.
    static bool socketPeerClosed(int socket);
    // Caps what the kernel holds for a socket on its way out.
    static void limitSendBuffer(int socket, int bytes);
    // What a connected socket holds that its peer has not acknowledged yet
    // (not yet sent, or sent and not yet taken in); 0 when it cannot be told.
    static std::size_t socketUnacknowledgedBytes(int socket);
    // How many descriptors the process may have open (its soft limit).
    static unsigned int descriptorLimit();

    static bool fileSize(const std::string& path, unsigned int& size);
    static bool readFile(const std::string& path, unsigned char* buffer, unsigned int size,
                         unsigned int& bytesRead);
    static bool writeFile(const std::string& path, const unsigned char* data, unsigned int size);
    static bool deleteFile(const std::string& path);
    // Creates the directory and any missing parents; true when it exists afterwards.
    static bool createDirectory(const std::string& path, unsigned int mode = 0755);
    // Replaces `path` with `data` so that a reader sees the old file or the
    // whole new one: a temporary file beside it, flushed to disk, renamed
    // over it. Nothing is left behind on failure.
    static bool writeFileAtomically(const std::string& path, std::string_view data, unsigned int mode = 0644);
    // Writes a file at a path the user named. A new file or a regular one is
    // written atomically, as above. A FIFO, a terminal or another character
    // device is written into as it is ("/dev/stdout" and "/dev/fd/N" mean
    // the descriptor itself); a link elsewhere, a directory or a block
    // device is never replaced: false with `why` set ("it is a symbolic
    // link"). A failed write leaves `why` empty.
    static bool writeNamedFile(const std::string& path, std::string_view data, std::string& why);
    // Reads a regular file of at most `limit` bytes; `tooLarge` tells a file
    // past the bound from one that cannot be read.
    static bool readTextFile(const std::string& path, std::size_t limit, std::string& text, bool& tooLarge);
    // Last modification, seconds since the epoch.
    static bool fileModifiedTime(const std::string& path, int64_t& seconds);
    // What `path` itself is; a symbolic link is not followed.
    enum FileKind { FileKind_Missing, FileKind_Regular, FileKind_Link, FileKind_Other };
    static FileKind fileKind(const std::string& path);
    static void readDirectory(
        const std::string& path,
        std::function<void(const std::string& entryPath, unsigned int size, bool isDirectory)> callback);

    static ZelvarDeviceConnection* createDeviceConnection(ZelvarDeviceModel model);
    // Whether createDeviceConnection has a transport for the model, asked
    // without creating one (which would start the USB and HID libraries).
    static bool hasTransport(ZelvarDeviceModel model);
    static void destroyDeviceConnection(ZelvarDeviceConnection* connection);
    static void runDevicesChangedListener();
    static void stopDevicesChangedListener();
    static void setDevicesChanged();
    // Called on the watch's thread when a device of ours comes or goes.
    static void setDevicesChangedNotifier(std::function<void()> notify);
    static bool connectedDevicesChanged();
    // True while a watch reports device changes; without one every pass has
    // to look at the bus itself.
    static bool devicesChangeWatched();

    // While one lives on a thread, the connections opened or checked on that
    // thread share one enumeration of each vendor's devices: a pass looks at
    // the bus once, not once per device kind. Another thread (a device's
    // worker doing its part of the same pass) joins a scan by its number.
    class DeviceScan {
    public:
        // A new scan, unless this thread is in one already.
        DeviceScan();
        explicit DeviceScan(uint64_t join);
        ~DeviceScan();
        DeviceScan(const DeviceScan&) = delete;
        DeviceScan& operator=(const DeviceScan&) = delete;
        // This thread's scan, 0 outside any.
        static uint64_t current();

    private:
        uint64_t m_previous;
    };

    // Ctrl-C and SIGTERM call the registered function; a second interrupt
    // ends the process at once. Without a handler the default action applies.
    static void addBreakHandler(void (*handler)());
    static void removeBreakHandler();

    // Tests drive time: a replacement clock and sleep (null restores the real ones).
    static void setTestClock(uint64_t (*now)(), void (*sleep)(unsigned long millis));

    static unsigned int readAppIcon(IconSize size, char* buffer);
    static const std::wstring& lastFocusedApplicationName();
};

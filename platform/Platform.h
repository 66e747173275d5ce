#pragma once

#include "devices/ZelvarDeviceModel.h"

#include <cstdint>
#include <functional>
#include <string>

class ZelvarDeviceConnection;

// Every operating-system service the system uses outside the transports.
class Platform {
public:
    enum IconSize { IconSize_16 = 16, IconSize_32 = 32, IconSize_64 = 64 };

    static uint64_t getTimeMillis();
    static void sleep(unsigned long millis);
    static int getSystemErrorCode();
    // Whether the other end of a connected socket has closed it: nothing left
    // to read and the end of the stream reached. Never blocks.
    static bool socketPeerClosed(int socket);
    // How many descriptors the process may have open (its soft limit).
    static unsigned int descriptorLimit();

    static bool fileSize(const std::string& path, unsigned int& size);
    static bool readFile(const std::string& path, unsigned char* buffer, unsigned int size,
                         unsigned int& bytesRead);
    static bool writeFile(const std::string& path, const unsigned char* data, unsigned int size);
    static bool deleteFile(const std::string& path);
    static void createDirectory(const std::string& path);
    static void readDirectory(
        const std::string& path,
        std::function<void(const std::string& entryPath, unsigned int size, bool isDirectory)> callback);

    static ZelvarDeviceConnection* createDeviceConnection(ZelvarDeviceModel model);
    static void destroyDeviceConnection(ZelvarDeviceConnection* connection);
    static void runDevicesChangedListener();
    static void stopDevicesChangedListener();
    static void setDevicesChanged();
    static bool connectedDevicesChanged();

    // Ctrl-C and SIGTERM call the registered function; a second interrupt
    // ends the process at once. Without a handler the default action applies.
    static void addBreakHandler(void (*handler)());
    static void removeBreakHandler();

    // Tests drive time: a replacement clock and sleep (null restores the real ones).
    static void setTestClock(uint64_t (*now)(), void (*sleep)(unsigned long millis));

    static unsigned int readAppIcon(IconSize size, char* buffer);
    static const std::wstring& lastFocusedApplicationName();
};

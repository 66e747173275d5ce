#pragma once

#include <string>

// Why a transport could not open an attached device, in the words the user
// reads. Transports say it here rather than printing it themselves, so that a
// caller that retries every pass can hold a repeat back.
class OpenFailureReport {
public:
    // Prints `text` (whole lines) on standard output, or hands it to the
    // Capture active on this thread.
    static void say(const std::string& text);

    // The lines that tell a user without access to `device` ("USB device
    // 3e5a:1321", "/dev/hidraw3") how to get it: our udev rule file.
    static std::string noPermission(const std::string& device);
    // The line after a refusal because another program holds the device,
    // most often our own server.
    static std::string inUse();

    // While one lives, what this thread's transports say is collected instead
    // of printed.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        const std::string& text() const { return m_text; }

    private:
        friend class OpenFailureReport;
        Capture* m_outer;
        std::string m_text;
    };
};

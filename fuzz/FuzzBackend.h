#pragma once

#include "Platform.h"
#include "backend/DeviceBackend.h"
#include "transport/HidConnectionBase.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

// A device backend whose every answer comes from the fuzzer's bytes: which
// devices enumerate, whether opens succeed, and every reply's bytes and length.
// Once the bytes run out everything fails, so that no retry loop can run for
// ever on a device that keeps answering.
class FuzzBackend : public DeviceBackend {
public:
    explicit FuzzBackend(FuzzedDataProvider& input) : m_input(input) {}

    bool usbFind(uint16_t, uint16_t) override { return m_input.ConsumeBool(); }

    UsbOpenResult usbOpen(uint16_t, uint16_t, Handle& handle, int& error) override {
        handle = 0;
        error = UsbError_None;
        switch (m_input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return UsbOpen_NotFound;
        case 1:
            error = UsbError_Access;
            return UsbOpen_Refused;
        case 2:
            return UsbOpen_NoInterface;
        default:
            handle = 1;
            return UsbOpen_Opened;
        }
    }

    int usbWrite(Handle, int, const uint8_t*, int length, unsigned, int& transferred) override {
        transferred = 0;
        if (exhausted()) {
            return UsbError_Io;
        }
        transferred = m_input.ConsumeIntegralInRange<int>(0, 15) == 0 ? length / 2 : length;
        return UsbError_None;
    }

    int usbRead(Handle, int, uint8_t* buffer, int capacity, unsigned, int& transferred) override {
        transferred = 0;
        if (exhausted()) {
            return UsbError_Timeout;
        }
        const int length = m_input.ConsumeIntegralInRange<int>(0, capacity + 1);
        if (length > capacity) {
            return UsbError_Overflow;
        }
        transferred = fill(buffer, static_cast<size_t>(length));
        return UsbError_None;
    }

    int usbReenumerate(Handle) override { return m_input.ConsumeBool() ? UsbError_None : UsbError_NoDevice; }
    void usbClose(Handle) override {}

    void hidInit() override {}
    void hidExit() override {}

    // Up to three interfaces of fuzzer-chosen product, usage and report sizes.
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override {
        static constexpr std::array<int, 6> kFeatureSizes = {0, 64, 1041, 65, 8, 1040};
        std::vector<HidDeviceInfo> result;
        const int count = m_input.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < count; ++i) {
            HidDeviceInfo info;
            info.path = "fuzz" + std::to_string(i);
            info.vendorId = vendorId;
            const uint16_t other = m_input.ConsumeIntegral<uint16_t>();
            info.productId = productId != 0 && m_input.ConsumeBool() ? productId : other;
            info.releaseNumber = m_input.ConsumeIntegral<uint16_t>();
            const bool vendorUsage = m_input.ConsumeBool();
            info.usagePage = vendorUsage ? 0xFF00 : 0x0001;
            info.usage = vendorUsage ? 0xFF00 : 0x0002;
            info.interfaceNumber = i;
            info.maxFeatureReportSize = kFeatureSizes[m_input.ConsumeIntegralInRange<size_t>(0, 5)];
            info.maxInputReportSize = 64;
            info.maxOutputReportSize = 64;
            result.push_back(info);
        }
        return result;
    }

    Handle hidOpenPath(const std::string&) override {
        return m_input.ConsumeIntegralInRange<int>(0, 7) == 0 ? 0 : 1;
    }

    int hidWrite(Handle, const uint8_t*, size_t length) override { return written(length); }

    int hidReadTimeout(Handle, uint8_t* buffer, size_t capacity, int) override {
        if (exhausted()) {
            return 0;
        }
        return fill(buffer, m_input.ConsumeIntegralInRange<size_t>(0, capacity));
    }

    int hidSendFeatureReport(Handle, const uint8_t*, size_t length) override { return written(length); }

    int hidGetFeatureReport(Handle, uint8_t* buffer, size_t capacity) override {
        if (exhausted()) {
            return -1;
        }
        // Mostly whole reports, since anything shorter is refused at once.
        const size_t length = m_input.ConsumeIntegralInRange<int>(0, 7) == 0
                                  ? m_input.ConsumeIntegralInRange<size_t>(0, capacity)
                                  : capacity;
        return fill(buffer, length);
    }

    void hidClose(Handle) override {}

private:
    bool exhausted() const { return m_input.remaining_bytes() == 0; }

    int written(size_t length) {
        if (exhausted()) {
            return -1;
        }
        return m_input.ConsumeIntegralInRange<int>(0, 15) == 0 ? -1 : static_cast<int>(length);
    }

    // Reply bytes, zero-padded when the input runs short of the length chosen.
    int fill(uint8_t* buffer, size_t length) {
        const std::vector<uint8_t> bytes = m_input.ConsumeBytes<uint8_t>(length);
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size());
        std::memset(buffer + bytes.size(), 0, length - bytes.size());
        return static_cast<int>(length);
    }

    FuzzedDataProvider& m_input;
};

// Time stands still but for sleeps, and creeps on with every look so that a
// loop waiting for a deadline ends.
namespace fuzzclock {
inline uint64_t g_now = 1'000'000;
inline uint64_t now() {
    return ++g_now;
}
inline void sleep(unsigned long millis) {
    g_now += millis;
}
inline void noPause(unsigned long) {}
} // namespace fuzzclock

// Once per process: no sleeping, no pacing pauses, console text to nowhere.
inline void fuzzQuietPlatform() {
    Platform::setTestClock(fuzzclock::now, fuzzclock::sleep);
    HidConnectionBase::setPauseFunction(fuzzclock::noPause);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("stdout");
    }
}

// Targets whose code reads and writes under the working directory run in a
// scratch directory of their own, on tmpfs when there is one: on a disk,
// creating and removing a few files per input costs more than the input.
// Entered with the first input, not at start-up, so that libFuzzer's own
// files (corpus, logs of -jobs) land where they were asked to; removed when
// the process exits normally.
namespace fuzzscratch {
inline std::string g_directory;
inline void remove() {
    std::error_code error;
    std::filesystem::remove_all(g_directory, error);
}
} // namespace fuzzscratch

inline void enterScratchDirectory(const char* name) {
    static const bool entered = [name] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string directory = std::string(base) + "/zvr-fuzz-" + name + "-XXXXXX";
        if (mkdtemp(directory.data()) == nullptr)
            return false;
        fuzzscratch::g_directory = directory;
        std::atexit(fuzzscratch::remove);
        return chdir(directory.c_str()) == 0;
    }();
    if (!entered)
        std::abort();
}

// Puts a backend in place for one input.
class ScopedBackend {
public:
    explicit ScopedBackend(DeviceBackend* backend) : m_previous(DeviceBackend::setInstance(backend)) {}
    ~ScopedBackend() { DeviceBackend::setInstance(m_previous); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    DeviceBackend* m_previous;
};

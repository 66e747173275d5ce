#include "KernelTestSupport.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"
#include "transport/HidConnectionBase.h"

#include <algorithm>
#include <thread>

namespace kerneltest {
namespace {

uint64_t realNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Longer than the fixture takes to bring a restarted device back, with room
// for a loaded machine (a switch that looks only once after its settle time
// must find the device there); still shorter than a real device needs.
constexpr unsigned long kLongestSleepMs = 1000;

void shortSleep(unsigned long millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(millis, kLongestSleepMs)));
}

void noPause(unsigned long) {}

} // namespace

void KernelTest::SetUp() {
    backend = std::make_unique<SystemBackend>();
    DeviceBackend::setInstance(backend.get());
    Platform::setTestClock(&realNow, &shortSleep);
    HidConnectionBase::setPauseFunction(&noPause);
}

void KernelTest::TearDown() {
    DeviceList::forEach<DeviceBase*>([](DeviceBase* device) {
        if (ZelvarDeviceConnection* connection = device->connection()) {
            connection->close();
        }
    });
    HidConnectionBase::setPauseFunction(nullptr);
    Platform::setTestClock(nullptr, nullptr);
    DeviceBackend::setInstance(nullptr);
    backend.reset();
}

MouseDevice* KernelTest::mouse(int model) {
    return DeviceList::findByModel<MouseDevice*>(static_cast<ZelvarDeviceModel>(model));
}

DeviceBase* KernelTest::device(int model) {
    return DeviceList::findByModelEx(static_cast<ZelvarDeviceModel>(model));
}

long long elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace kerneltest

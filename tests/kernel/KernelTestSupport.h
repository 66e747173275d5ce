#pragma once

#include "KernelTestbed.h"

#include "backend/SystemBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

class DeviceBase;
class MouseDevice;

namespace kerneltest {

// A testbed, and the operating system's backend in place of any other; the
// device objects' connections are closed again afterwards. Waits between
// retries are cut short, so a device that re-enumerates is looked for again
// at once instead of after the seconds a real one needs.
class KernelTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static MouseDevice* mouse(int model);
    static DeviceBase* device(int model);

    KernelTestbed bed;
    std::unique_ptr<SystemBackend> backend;
};

// Milliseconds since `start`.
long long elapsedMs(std::chrono::steady_clock::time_point start);

// How often `part` occurs in `text`.
int countOf(const std::string& text, const std::string& part);

} // namespace kerneltest

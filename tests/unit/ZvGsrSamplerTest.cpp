#include "tasks/ZvGsrSampler.h"
#include "common/LpFilter.h"
#include "devices/MouseDevice.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kHeader = 4;

void queueSamples(ScriptedConnection& connection, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> payload(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        writeLe16(payload.data() + 2 * i, samples[i]);
    connection.queue(kHeader + static_cast<int>(payload.size()), 0, 0, payload);
}

class ZvGsrSamplerTest : public ::testing::Test {
protected:
    ScriptedDevice<OlrenSenseMouse> mouse;
    ZvGsrSampler sampler;
};

TEST_F(ZvGsrSamplerTest, AHeldFullScaleReadsAsTheFilterGain) {
    queueSamples(*mouse.connection, std::vector<uint16_t>(30, 4095));
    sampler.update(&mouse.device);
    EXPECT_TRUE(sampler.hasValue());
    EXPECT_NEAR(sampler.value(), 0.987, 0.001);
}

TEST_F(ZvGsrSamplerTest, ZeroReadsAsZero) {
    queueSamples(*mouse.connection, std::vector<uint16_t>(30, 0));
    sampler.update(&mouse.device);
    EXPECT_TRUE(sampler.hasValue());
    EXPECT_EQ(sampler.value(), 0.0);
}

TEST_F(ZvGsrSamplerTest, OutputsBeyondTheRangeAreLimited) {
    // Readings above the 12-bit scale push the filter past 1.
    std::vector<uint16_t> high(30, 8190);
    queueSamples(*mouse.connection, high);
    sampler.update(&mouse.device);
    EXPECT_EQ(sampler.value(), 1.0);

    LPFilter reference(100, 2, 30);
    double expected = 0;
    for (uint16_t raw : high)
        expected = std::clamp(reference.update(raw / 4095.0), 0.0, 1.0);
    for (int i = 0; i < 30; ++i) {
        queueSamples(*mouse.connection, {static_cast<uint16_t>(i < 10 ? 0 : 1000)});
        sampler.update(&mouse.device);
        expected = std::clamp(reference.update((i < 10 ? 0 : 1000) / 4095.0), 0.0, 1.0);
        EXPECT_DOUBLE_EQ(sampler.value(), expected) << i;
    }
}

TEST_F(ZvGsrSamplerTest, EmptyAndFailedReadsChangeNothing) {
    mouse.connection->queue(kHeader); // no samples
    sampler.update(&mouse.device);
    sampler.update(&mouse.device); // no reply at all
    EXPECT_FALSE(sampler.hasValue());
    EXPECT_EQ(mouse.connection->requests().size(), 2u);
    EXPECT_EQ(mouse.connection->requests()[0].bytes[1], 0x20);

    queueSamples(*mouse.connection, std::vector<uint16_t>(30, 2000));
    sampler.update(&mouse.device);
    const double value = sampler.value();
    sampler.clearValue();
    sampler.update(&mouse.device);
    EXPECT_FALSE(sampler.hasValue());
    EXPECT_EQ(sampler.value(), value);
}

} // namespace

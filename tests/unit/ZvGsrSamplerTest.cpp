/*
 * Feeds scripted mouse replies with raw 16-bit readings to the sampler and checks the filtered
 * value, which is scaled so that 4095 is close to 1 and is limited to 1. A test queues a reply,
 * calls update, which makes one exchange with the device, and then reads the value and its flag.
 */
#include "tasks/ZvGsrSampler.h"
#include "devices/MouseDevice.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

constexpr int kHeader = 4;

// Sends one reply holding all the samples, two bytes each with the low byte first. The stated
// length includes the header.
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
    // The filter passes a constant input at slightly less than its size, so full scale settles
    // near 0.987 and not at 1.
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

    // Ten zeros, then 1000 of 4095: the output falls from twice the scale
    // and stays limited until it drops below 1 at the sixteenth sample.
    const std::map<int, double> expected = {
        {0, 1.0}, {14, 1.0}, {15, 0.9457501366998057}, {20, 0.603882094563068}, {29, 0.16831559318379816}};
    // One sample per update, so the expected curve only comes out if the filter keeps its state
    // between updates, and keeps the unlimited output rather than the limited one.
    for (int i = 0; i < 30; ++i) {
        queueSamples(*mouse.connection, {static_cast<uint16_t>(i < 10 ? 0 : 1000)});
        sampler.update(&mouse.device);
        EXPECT_LE(sampler.value(), 1.0) << i;
        if (const auto it = expected.find(i); it != expected.end()) {
            EXPECT_NEAR(sampler.value(), it->second, 1e-12) << i;
        }
    }
}

TEST_F(ZvGsrSamplerTest, EmptyAndFailedReadsChangeNothing) {
    mouse.connection->queue(kHeader); // no samples
    sampler.update(&mouse.device);
    sampler.update(&mouse.device); // no reply at all
    EXPECT_FALSE(sampler.hasValue());
    // The device is asked each time, even though neither exchange brought a sample.
    EXPECT_EQ(mouse.connection->requests().size(), 2u);
    EXPECT_EQ(mouse.connection->requests()[0].bytes[1], 0x20);

    queueSamples(*mouse.connection, std::vector<uint16_t>(30, 2000));
    sampler.update(&mouse.device);
    const double value = sampler.value();
    sampler.clearValue();
    sampler.update(&mouse.device);
    EXPECT_FALSE(sampler.hasValue());
    // Clearing drops only the flag. The last number stays readable, and an update without a reply
    // does not raise the flag again.
    EXPECT_EQ(sampler.value(), value);
}

} // namespace

/*
 * Runs the simulated pulse sensor on a clock of its own and judges the readings by their shape:
 * beats counted, contact lost, bursts of motion and clipping. Each test sets the sensor's fields
 * first and then calls record, which restarts the sensor at time 0 and reads it once per sample
 * period, so no real time passes.
 */
#include "SensorSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using zvremu::PulseSensor;

// Every sample of `seconds`, read once per sample period.
std::vector<PulseSensor::Reading> record(PulseSensor& sensor, double seconds, bool contact = true) {
    std::vector<PulseSensor::Reading> out;
    sensor.restart(0);
    // Reading starts one period after the restart and includes the last moment: 60 seconds at 40
    // ms give readings at 40 to 60000 ms, 1500 in all.
    for (uint64_t now = PulseSensor::kSampleMillis; now <= seconds * 1000; now += PulseSensor::kSampleMillis)
        out.push_back(sensor.read(now, contact));
    return out;
}

// Beats as the troughs of the reflected light (the systolic peaks of blood
// volume): local minima well below the running level.
int countBeats(const std::vector<PulseSensor::Reading>& readings, double amplitude) {
    int beats = 0;
    // The bounds keep 12 samples free on both sides, for the wider window below. Adding to i
    // instead of subtracting from size() avoids wrapping below zero on a short recording.
    for (std::size_t i = 12; i + 12 < readings.size(); ++i) {
        const uint32_t v = readings[i].sample;
        bool lowest = true;
        // All neighbours within 6 samples, 0.24 seconds, must be strictly higher. Two equal lowest
        // samples that close would count as no beat.
        for (std::size_t j = i - 6; j <= i + 6 && lowest; ++j)
            lowest = j == i || readings[j].sample > v;
        uint32_t high = 0;
        // The window includes i itself, so high is never below v and the unsigned difference
        // cannot wrap. Dips of half the amplitude or less are not beats.
        for (std::size_t j = i - 12; j <= i + 12; ++j)
            high = std::max(high, readings[j].sample);
        beats += lowest && high - v > amplitude / 2;
    }
    return beats;
}

TEST(PulseSensorTest, BeatsAtTheSetRateOnItsOwnClock) {
    for (double bpm : {50.0, 75.0, 110.0}) {
        PulseSensor sensor;
        sensor.bpm = bpm;
        sensor.noise = 0;
        const auto readings = record(sensor, 60);
        ASSERT_EQ(readings.size(), 1500u); // 25 samples a second
        EXPECT_TRUE(
            std::all_of(readings.begin(), readings.end(), [](const auto& r) { return r.elapsed == 40; }));
        // Allows 4 percent, which is 2 beats at 50 and 4.4 at 110; a trough in the first or last
        // 12 samples cannot be counted.
        EXPECT_NEAR(countBeats(readings, sensor.amplitude), bpm, bpm * 0.04) << bpm;
    }
}

TEST(PulseSensorTest, TheFingerSlipsOffNowAndThen) {
    PulseSensor sensor(3);
    sensor.contactDrops = 4;
    const auto readings = record(sensor, 120);
    int lost = 0;
    int drops = 0;
    for (std::size_t i = 1; i < readings.size(); ++i) {
        // lost counts samples, while drops counts changes from contact to none, so one long slip
        // is a single drop. record passes contact as true throughout, so the losses come from the
        // sensor.
        lost += !readings[i].contact;
        drops += readings[i - 1].contact && !readings[i].contact;
        if (!readings[i].contact) {
            EXPECT_LT(readings[i].sample, 5000u) << "no finger, no reflection";
        }
    }
    EXPECT_GE(drops, 3);
    EXPECT_LE(drops, 14);
    EXPECT_GT(lost, 25 * 3);
    EXPECT_LT(lost, static_cast<int>(readings.size()) / 2);
}

TEST(PulseSensorTest, MotionComesInBursts) {
    // Both are built with the same argument, which leaves motion as the setting that differs.
    PulseSensor still(5);
    PulseSensor moving(5);
    moving.motion = 20000;
    // Converts to double before subtracting, as the samples are unsigned and a falling step would
    // wrap.
    auto steps = [](const std::vector<PulseSensor::Reading>& r) {
        std::vector<double> out;
        for (std::size_t i = 1; i < r.size(); ++i)
            out.push_back(std::abs(static_cast<double>(r[i].sample) - static_cast<double>(r[i - 1].sample)));
        return out;
    };
    const auto calm = steps(record(still, 120));
    const auto shaken = steps(record(moving, 120));
    const double calmLargest = *std::max_element(calm.begin(), calm.end());
    const auto large =
        std::count_if(shaken.begin(), shaken.end(), [&](double d) { return d > 2 * calmLargest; });
    EXPECT_GT(large, 20);
    EXPECT_LT(large, static_cast<long>(shaken.size()) / 3) << "bursts, not all the time";
}

TEST(PulseSensorTest, TooMuchLightClipsAtTheConvertersLimit) {
    PulseSensor sensor;
    sensor.baseline = 2e6;
    const auto readings = record(sensor, 5);
    EXPECT_TRUE(std::all_of(readings.begin(), readings.end(),
                            [](const auto& r) { return r.sample == PulseSensor::kFullScale; }));
}

} // namespace

#pragma once

#include "SensorSignals.h"

#include <array>
#include <cstdint>

// Optical blocks as the Olren Sense sends them, from the emulator's pulse
// generator (which shares nothing with the estimators), read every
// `pollMillis` of a driven clock.
class PpgSignal {
public:
    using Block = std::array<unsigned char, 13>;

    explicit PpgSignal(uint64_t seed = 1, uint64_t pollMillis = 20) : sensor(seed), m_poll(pollMillis) {
        sensor.restart(0);
    }

    // The next poll's block.
    Block next() {
        m_now += m_poll;
        const zvremu::PulseSensor::Reading reading = sensor.read(m_now, contact);
        Block block{};
        block[0] = reading.counter;
        for (int i = 0; i < 4; ++i)
            block[1 + i] = static_cast<unsigned char>(reading.sample >> (8 * i));
        block[9] = reading.elapsed;
        block[11] = reading.contact ? 1 : 0;
        return block;
    }

    uint64_t now() const { return m_now; }

    zvremu::PulseSensor sensor;
    bool contact = true;

private:
    uint64_t m_poll;
    uint64_t m_now = 0;
};

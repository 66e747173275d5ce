#pragma once

#include <cstdint>

// Stored as one byte in a profile and reported with every heart-rate block.
enum ZvHeartRateSensorMode : uint8_t {
    HeartRateSensorMode_Unknown = 0,
    HeartRateSensorMode_Off = 1,
    HeartRateSensorMode_Auto = 2,
    HeartRateSensorMode_On = 3,
};

#pragma once

// Register set of a register read.
enum ZvRegistryType {
    RegistryType_Sensor = 1, // the optical sensor
};

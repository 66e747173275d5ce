#pragma once

// Memory area of a memory read; the address is relative to the area.
enum ZvMemoryOffset {
    MemoryOffset_Absolute = 0,
    MemoryOffset_Bootloader = 1,
    MemoryOffset_Firmware = 2,
    MemoryOffset_Filesystem = 3,
    MemoryOffset_Ram = 4,
};

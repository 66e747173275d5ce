#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DeviceBase;

// The ".zvr" firmware container: a table of entries, each naming a target id
// and the byte range of its image inside the file.
//
// Returns a copy of the image of the first entry whose target id equals
// `device->targetId()` and sets `size` to its length. Returns null and leaves
// `size` alone when no entry matches, and also when the file is too short for
// its own entry table, when the matching image does not lie wholly inside the
// file, or when it is too long to be flashed in 16-bit numbered blocks.
// Whether raw bytes are laid out as a container: an entry table that fits,
// entries whose targets are `isTarget`, images after the table and inside
// the file. A raw image passes this only by a rare accident.
bool looksLikeZvrContainer(const unsigned char* file, unsigned int fileSize,
                           bool (*isTarget)(int32_t target));

std::unique_ptr<unsigned char[]> parseZVRfile(const unsigned char* file, unsigned int fileSize,
                                              const DeviceBase* device, unsigned int& size);

// Why a container gives no image for `target` although it names one, as a
// clause ("its table of 3 entries needs 54 bytes; the file holds 40"); empty
// when the file is whole as far as that target goes.
std::string zvrDamage(const unsigned char* file, unsigned int fileSize, int32_t target);

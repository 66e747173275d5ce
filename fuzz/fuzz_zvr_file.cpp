// A ".zvr" firmware container, as a client uploads it or a user names it.
#include "devices/KeyboardDevice.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/ZvrFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every target id there is; parsing opens no connection.
    static TarvikMouse tarvik;
    static OlrenSenseMouse olrenSense;
    static PelagoMouse pelago;
    static OlrenProMouse olrenPro;
    static KeyboardDevice lumo;
    static LegacyDevice oldTarvik(LegacyDevice::LegacyModel_Tarvik);
    static LegacyDevice olrenClassic(LegacyDevice::LegacyModel_OlrenClassic);
    const DeviceBase* const all[] = {&tarvik, &olrenSense, &pelago,      &olrenPro,
                                     &lumo,   &oldTarvik,  &olrenClassic};

    // Copied so that a read past the end lands outside the allocation.
    std::unique_ptr<unsigned char[]> file(new unsigned char[size]);
    if (size > 0)
        std::memcpy(file.get(), data, size);
    for (const DeviceBase* device : all) {
        unsigned int imageSize = 0xDEADBEEF;
        std::unique_ptr<unsigned char[]> image =
            parseZVRfile(file.get(), static_cast<unsigned int>(size), device, imageSize);
        if (image == nullptr) {
            if (imageSize != 0xDEADBEEF)
                std::abort();
            continue;
        }
        // The image is a slice of the file.
        if (imageSize > size || (imageSize > 0 && std::search(data, data + size, image.get(),
                                                              image.get() + imageSize) == data + size))
            std::abort();
    }
    return 0;
}

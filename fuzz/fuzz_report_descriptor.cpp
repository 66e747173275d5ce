// A HID interface's report descriptor, as the system hands it over from sysfs.
#include "backend/ReportDescriptor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReportDescriptor::ReportSizes sizes;
    const bool ok = ReportDescriptor::reportSizes(data, size, sizes);
    // Sizes feed buffer allocations: a refused descriptor must leave none, and
    // none may be negative.
    if (sizes.maxInput < 0 || sizes.maxOutput < 0 || sizes.maxFeature < 0)
        std::abort();
    if (!ok && (sizes.maxInput != 0 || sizes.maxOutput != 0 || sizes.maxFeature != 0))
        std::abort();
    return 0;
}

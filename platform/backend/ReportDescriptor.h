#pragma once

#include <cstddef>
#include <cstdint>

// Reads a HID report descriptor for the sizes of the reports it declares.
class ReportDescriptor {
public:
    // Largest report of each main item type in bytes, counting the report ID
    // byte when the descriptor numbers its reports; 0 when there is none.
    struct ReportSizes {
        int maxInput = 0;
        int maxOutput = 0;
        int maxFeature = 0;
    };

    // False (and all sizes 0) for a descriptor whose items run past its end
    // or that pops more global states than it pushed.
    static bool reportSizes(const uint8_t* descriptor, size_t length, ReportSizes& sizes);
};

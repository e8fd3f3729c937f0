#pragma once

#include <string_view>

namespace tralivo {

// A colour in the generic RGB space, each channel from 0 to 1.
struct RGBAColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGBAColour&) const = default;
};

// "#RRGGBB" (number signs at either end are ignored, "0x" is accepted) as an
// opaque colour. The hexadecimal digits are read up to the first other
// character; text without any reads as black. A number too large for 32 bits
// reads as 0xFFFFFFFF, as the system's scanner does.
RGBAColour colour(std::string_view hex);

}  // namespace tralivo

/*
 * Checks how colour() reads hexadecimal text into an RGBA colour whose components run from 0 to 1.
 */
#include <gtest/gtest.h>

#include "base/Colour.h"

namespace tralivo {
namespace {

// Any leading # or a 0x prefix is skipped, and reading stops at the first character that is not a
// hex digit. An overflowing value saturates to white, and text with no digits gives opaque black.
TEST(Colour, ReadsHexadecimalTextAndGivesBlackForTheRest) {
    struct Case {
        const char* hex;
        RGBAColour expected;
    };
    const Case cases[] = {
        {"#FFFFFF", {1, 1, 1, 1}},
        {"##00FF00#", {0, 1, 0, 1}},
        {"0x0000ff", {0, 0, 1, 1}},
        {"#FF0000 and more", {1, 0, 0, 1}},
        {"#0080zz", {0, 0, 128 / 255.0, 1}},  // scanning stops at "z": 0x0080
        {"123456789", {1, 1, 1, 1}},          // too large: saturated
        {"zz", {0, 0, 0, 1}},
        {"", {0, 0, 0, 1}},
        {"###", {0, 0, 0, 1}},
        {"0x", {0, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(colour(c.hex), c.expected) << '"' << c.hex << '"';
}

}  // namespace
}  // namespace tralivo

/*
 * Parses hexadecimal colour text into an opaque RGBAColour. Only the low 24 bits are used, split
 * into red, green and blue.
 */
#include "base/Colour.h"

#include <cstdint>

namespace tralivo {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

RGBAColour colour(std::string_view hex) {
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == '#') hex.remove_suffix(1);
    // The scanner skips leading white space.
    while (!hex.empty() && (hex.front() == ' ' || hex.front() == '\t' || hex.front() == '\n' || hex.front() == '\r'))
        hex.remove_prefix(1);
    // "0x" is dropped only when a hex digit follows it. "0x" alone reads its '0' as a digit, stops
    // at 'x' and gives black.
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X') && hexDigit(hex[2]) >= 0)
        hex.remove_prefix(2);
    std::uint32_t value = 0;
    bool overflow = false;
    for (char c : hex) {
        int digit = hexDigit(c);
        if (digit < 0) break;
        // Above 0x0FFFFFFF, one more digit would pass 32 bits.
        if (value > 0x0FFFFFFFu) overflow = true;
        else value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (overflow) value = 0xFFFFFFFFu;
    // "#FF8000" gives 0xFF8000, so red 1, green 128/255 and blue 0. Nine digits overflow to
    // 0xFFFFFFFF, which reads as white.
    return RGBAColour{static_cast<double>((value >> 16) & 0xFF) / 255.0,
                      static_cast<double>((value >> 8) & 0xFF) / 255.0, static_cast<double>(value & 0xFF) / 255.0,
                      1.0};
}

}  // namespace tralivo

/*
 * Helpers the markup readers share: appendUtf8 writes a code point as one to four UTF-8 bytes,
 * numericReference turns the name of a numeric character reference into its code point, and
 * startsWithCaseless matches an ASCII prefix regardless of case.
 */
#include "service/engine/CharacterReferences.h"

#include <cctype>

#include "base/Ascii.h"

namespace tralivo::service {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes cover code points up to U+07FF: U+00E9 gives 0xC0|3 and 0x80|0x29, which is C3
        // A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::uint32_t> numericReference(std::string_view name) {
    if (name.empty() || name[0] != '#') return std::nullopt;
    // A lone "#", or a "#x" with nothing after it, leaves no digits and so gives none.
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t cp = 0;
    for (char c : digits) {
        int value = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (value < 0) return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        // The value is checked after every digit, so it never exceeds 0x10FFFF before the next
        // multiply and cannot wrap: "#x110000" fails at its sixth digit.
        if (cp > 0x10FFFF) return std::nullopt;
    }
    return cp;
}

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLowercase(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace tralivo::service

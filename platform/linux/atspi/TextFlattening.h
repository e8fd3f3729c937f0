#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tralivo::native::atspi {

// U+OBJECT REPLACEMENT CHARACTER: in an element's text, stands for an
// embedded child (a link, a paragraph of a web page…).
inline constexpr char32_t kObjectReplacement = 0xFFFC;

// Reads one character of UTF-8 at text[i] and moves i past it. Never reads
// beyond the text: a malformed or cut-off sequence reads as U+FFFD, one byte.
inline char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 1) {
        ++i;
        return b;
    }
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return c;
}

inline long utf16Units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The text standing for one embedded object, as the caller found it.
struct EmbeddedText {
    std::string text;
    long units = 0;      // its length in UTF-16 code units
    bool block = false;  // a paragraph, heading…: set apart by line breaks
};

// Appends an element's text (UTF-8, its first character at character offset
// start) to out, each U+FFFC replaced by embedded(offset) (nothing when that
// gives nothing). Blocks are separated from the text around them by one line
// break. units counts out in UTF-16 code units; offsets, when given, receives
// the units before every character of text and, last, after all of them.
template <typename Embedded>
void appendFlattened(std::string_view text, int start, Embedded&& embedded, std::string& out, long& units,
                     std::vector<long>* offsets) {
    int offset = start;
    for (std::size_t i = 0; i < text.size(); ++offset) {
        if (offsets) offsets->push_back(units);
        std::size_t begin = i;
        char32_t c = nextCodePoint(text, i);
        if (c != kObjectReplacement) {
            if (c == 0xFFFD && text.compare(begin, 3, "\xEF\xBF\xBD") != 0)
                out += "\xEF\xBF\xBD";  // a malformed byte, replaced
            else
                out.append(text, begin, i - begin);
            units += utf16Units(c);
            continue;
        }
        std::optional<EmbeddedText> piece = embedded(offset);
        if (!piece || piece->text.empty()) continue;
        if (piece->block && !out.empty() && out.back() != '\n') {
            out.push_back('\n');
            ++units;
        }
        out += piece->text;
        units += piece->units;
        if (piece->block && i < text.size()) {
            out.push_back('\n');
            ++units;
        }
    }
    if (offsets) offsets->push_back(units);
}

}  // namespace tralivo::native::atspi

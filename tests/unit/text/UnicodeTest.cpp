/*
 * Tests grapheme counting and the mapping of offsets between UTF-8 bytes and UTF-16 units,
 * including offsets that fall inside a character or past the end.
 */
#include <gtest/gtest.h>

#include "common/text/Unicode.h"

namespace tralivo {
namespace {

TEST(Unicode, GraphemeCountCountsWhatTheUserSees) {
    EXPECT_EQ(graphemeCount(""), 0u);
    // Four graphemes: e with its combining accent, the emoji with its skin tone, the Han
    // character, and CR LF counted as one.
    EXPECT_EQ(graphemeCount("e\u0301\U0001F44D\U0001F3FD漢\r\n"), 4u);
    EXPECT_EQ(graphemeCount("abcdef", 3), 3u);
}

TEST(Unicode, OffsetsMapBetweenUtf8AndUtf16) {
    // 'a' 1 byte / 1 unit, '€' 3 / 1, U+1D11E 4 / 2, 'b' 1 / 1.
    const std::string text = "a€\U0001D11Eb";
    struct Case {
        std::size_t utf8;
        std::size_t utf16;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{4, 2}, Case{8, 4}, Case{9, 5}}) {
        EXPECT_EQ(utf16OffsetFromUtf8(text, c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf8OffsetFromUtf16(text, c.utf16), c.utf8) << c.utf16;
    }
    // An offset inside a character maps to that character's start, and an offset past the end
    // clamps to the text's length.
    EXPECT_EQ(utf16OffsetFromUtf8(text, 6), 2u);   // inside U+1D11E
    EXPECT_EQ(utf8OffsetFromUtf16(text, 3), 4u);   // between its surrogates
    EXPECT_EQ(utf16OffsetFromUtf8(text, 99), 5u);
    EXPECT_EQ(utf8OffsetFromUtf16(text, 99), 9u);
    // An ill-formed byte is one U+FFFD.
    EXPECT_EQ(utf16OffsetFromUtf8("\xff" "a", 1), 1u);
}

}  // namespace
}  // namespace tralivo

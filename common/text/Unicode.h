#pragma once

#include <cstddef>
#include <string_view>

namespace tralivo {

// Text crosses the core as UTF-8; ICU works in UTF-16. These helpers map
// between the two so that results of ICU's iterators (UTF-16 offsets) can be
// applied to the UTF-8 text. Ill-formed UTF-8 counts as one U+FFFD per
// maximal ill-formed subsequence, as ICU's own conversion does.

// Characters as the user sees them (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// Counts at most `limit` grapheme clusters: cheap tests of "fewer than n".
std::size_t graphemeCount(std::string_view text, std::size_t limit);

// The UTF-16 offset of the code point that starts at or contains byte `utf8Offset`;
// offsets past the end give the UTF-16 length.
std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset);

// The UTF-8 byte offset of UTF-16 offset `utf16Offset`; an offset inside a
// surrogate pair maps to the start of its code point, offsets past the end give
// the byte length.
std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset);

}  // namespace tralivo

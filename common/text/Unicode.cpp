/*
 * Counts grapheme clusters with a per-thread ICU character break iterator, and converts offsets
 * between UTF-8 and UTF-16 by walking code points, each adding one or two UTF-16 units.
 */
#include "common/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace tralivo {

namespace {

// Creating a break iterator loads rule data; one per thread is reused.
icu::BreakIterator* characterIterator() {
    // Made once per thread on first use; a failed creation leaves it null, and graphemeCount then
    // counts without it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Decodes one code point at i (advancing i); ill-formed input yields U+FFFD.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    int32_t index = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::size_t graphemeCount(std::string_view text, std::size_t limit) {
    if (text.empty() || limit == 0) return 0;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::BreakIterator* it = characterIterator();
    // Without an iterator the count is of code points, and the limit is not applied.
    if (!it) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    it->first();
    // Each next() reaches one boundary after the start, so each adds one cluster; for "e" with a
    // combining accent followed by "x" it stops twice, giving 2.
    while (it->next() != icu::BreakIterator::DONE) {
        if (++count >= limit) break;
    }
    // The iterator keeps an alias to the text; leave it on one that outlives it.
    static const icu::UnicodeString nothing;
    it->setText(nothing);
    return count;
}

std::size_t graphemeCount(std::string_view text) { return graphemeCount(text, static_cast<std::size_t>(-1)); }

std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset) {
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = nextCodePoint(text, i);
        // A byte offset inside a multi-byte code point maps to that code point's start: in "aé"
        // bytes 1 and 2 both give 1.
        if (utf8Offset < i && utf8Offset >= start) return units;
        // A code point above U+FFFF takes two UTF-16 units.
        units += U16_LENGTH(c);
    }
    return units;
}

std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) {
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = nextCodePoint(text, i);
        units += U16_LENGTH(c);
        // The start is returned once the running unit count passes the offset, so for "a" followed
        // by a four-byte character, UTF-16 offsets 1 and 2 both give byte 1.
        if (utf16Offset < units) return start;
    }
    return text.size();
}

}  // namespace tralivo

/*
 * Answers questions about UTF-8 text with ICU: the text is converted to UTF-16 and searched with
 * regular expressions compiled once into a shared Patterns object, or it is scanned code point by
 * code point. Patterns written with UTF-16 surrogate escapes are first rewritten by
 * codePointPattern so that ICU, which matches code points, reads them as meant. Length tests trim
 * Unicode white space and count grapheme clusters with a limit, so only the first few clusters are
 * examined. An ICU failure while matching reads as no match.
 */
#include "common/text/StringExtension.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/text/SurrogatePairs.h"
#include "common/text/Unicode.h"

namespace tralivo::StringExtension {

namespace {

// The patterns are written as for a UTF-16 engine; see codePointPattern.
constexpr const char* kEmail = R"(^\S+@\S+\.\S+$)";
constexpr const char* kDigitsAndSymbols = R"(^[0-9 _#!@#\$\-(/)\+%,.]*$)";
constexpr const char* kWebAddress = R"(^(?i)https?:\/\/(?:www\.)?\S+(?:\/|\b)$)";
constexpr const char* kHiragana = R"([\u3041-\u3096\u309D-\u309F]|\uD82C\uDC01|\uD83C\uDE00)";
constexpr const char* kKatakana =
    R"([\u30A1-\u30FA\u30FD-\u30FF\u31F0-\u31FF\u32D0-\u32FE\u3300-\u3357\uFF66-\uFF6F\uFF71-\uFF9D]|\uD82C\uDC00)";
constexpr const char* kCjkIdeographs =
    R"([\u2E80-\u2E99\u2E9B-\u2EF3\u2F00-\u2FD5\u3005\u3007\u3021-\u3029\u3038-\u303B\u3400-\u4DB5\u4E00-\u9FD5\uF900-\uFA6D\uFA70-\uFAD9]|[\uD840-\uD868\uD86A-\uD86C\uD86F-\uD872][\uDC00-\uDFFF]|\uD869[\uDC00-\uDED6\uDF00-\uDFFF]|\uD86D[\uDC00-\uDF34\uDF40-\uDFFF]|\uD86E[\uDC00-\uDC1D\uDC20-\uDFFF]|\uD873[\uDC00-\uDEA1]|\uD87E[\uDC00-\uDE1D])";
constexpr const char* kHangul = R"([\u3130-\u318F]|[\uAC00-\uD7A3])";
constexpr const char* kSingleQuotes = "[’‘]";
constexpr const char* kDoubleQuotes = "[“”«»]";

// A pattern the engine rejects is a fault of this file, not of the input.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(codePointPattern(pattern)), 0, error, status));
    // Every pattern compiles in the Patterns constructor, so a bad one is reported and aborts at
    // the first call of patterns().
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "invalid regular expression %s: %s at offset %d\n", pattern,
                     u_errorName(status), error.offset);
        std::abort();
    }
    return compiled;
}

// Compiled once (thread-safe static initialisation); compiled patterns are
// immutable and may be shared, matchers are made per call.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> email = compile(kEmail);
    std::unique_ptr<icu::RegexPattern> digitsAndSymbols = compile(kDigitsAndSymbols);
    std::unique_ptr<icu::RegexPattern> webAddress = compile(kWebAddress);
    std::unique_ptr<icu::RegexPattern> hiragana = compile(kHiragana);
    std::unique_ptr<icu::RegexPattern> katakana = compile(kKatakana);
    std::unique_ptr<icu::RegexPattern> cjkIdeographs = compile(kCjkIdeographs);
    std::unique_ptr<icu::RegexPattern> hangul = compile(kHangul);
    std::unique_ptr<icu::RegexPattern> singleQuotes = compile(kSingleQuotes);
    std::unique_ptr<icu::RegexPattern> doubleQuotes = compile(kDoubleQuotes);
};

const Patterns& patterns() {
    // Built on the first call rather than at program start, so any abort from compile() happens at
    // that call.
    static const Patterns p;
    return p;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// find() searches anywhere in the text, so the unanchored script classes match one character
// anywhere, while the patterns anchored with ^ and $ must cover the whole text.
bool found(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return false;
    bool result = matcher->find(status);
    return U_SUCCESS(status) && result;
}

// Walks code points with U8_NEXT: leading white space is skipped, then contentEnd follows the end
// of the last non-space code point, so trailing space is dropped. For "  ab \t" begin is 2 and
// contentEnd 4, giving "ab".
std::string_view trimmed(std::string_view text) {
    auto isSpaceAt = [&](std::size_t start, std::size_t& next) {
        int32_t i = static_cast<int32_t>(start);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
        next = static_cast<std::size_t>(i);
        // An ill-formed sequence gives c < 0 and so counts as content, not as space.
        return c >= 0 && u_isUWhiteSpace(c);
    };
    std::size_t begin = 0;
    std::size_t next = 0;
    while (begin < text.size() && isSpaceAt(begin, next)) begin = next;
    std::size_t end = begin;
    std::size_t contentEnd = begin;
    while (end < text.size()) {
        bool space = isSpaceAt(end, next);
        end = next;
        if (!space) contentEnd = end;
    }
    return text.substr(begin, contentEnd - begin);
}

bool isEastAsian(std::string_view text) { return containsIdeographic(text) || containsAsianScript(text); }

}  // namespace

bool isTranslatable(std::string_view text) {
    if (text.empty()) return false;
    const Patterns& p = patterns();
    icu::UnicodeString unicode = toUnicode(text);
    return !found(*p.email, unicode) && !found(*p.digitsAndSymbols, unicode) && !found(*p.webAddress, unicode);
}

bool containsIdeographic(std::string_view text) {
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Ill-formed bytes give c < 0 and are skipped rather than tested.
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return true;
    }
    return false;
}

bool containsAsianScript(std::string_view text) {
    const Patterns& p = patterns();
    icu::UnicodeString unicode = toUnicode(text);
    // The text is converted once and searched by each pattern in turn until one matches.
    return found(*p.hiragana, unicode) || found(*p.katakana, unicode) || found(*p.cjkIdeographs, unicode) ||
           found(*p.hangul, unicode);
}

bool hasEnoughLetters(std::string_view text) {
    if (text.empty()) return false;
    // The count stops at two clusters; it runs on the trimmed text, while the East Asian test sees
    // the whole text, so a single ideograph still passes.
    if (graphemeCount(trimmed(text), 2) >= 2) return true;
    return isEastAsian(text);
}

bool isShortText(std::string_view text) {
    if (text.empty()) return false;
    // With limit 3 the count never exceeds 3; " ab " trims to two clusters and is short, but a
    // two-cluster East Asian text is not.
    return graphemeCount(trimmed(text), 3) < 3 && !isEastAsian(text);
}

std::string normalizeQuotes(std::string_view text) {
    const Patterns& p = patterns();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString original = toUnicode(text);
    std::unique_ptr<icu::RegexMatcher> single(p.singleQuotes->matcher(original, status));
    // Two passes: curly single quotes first, then double quotes and guillemets on that result.
    // When a matcher cannot be made, that pass keeps its input unchanged.
    const icu::UnicodeString apostrophes = U_SUCCESS(status) ? single->replaceAll(u"'", status) : original;
    std::unique_ptr<icu::RegexMatcher> twin(p.doubleQuotes->matcher(apostrophes, status));
    const icu::UnicodeString result = U_SUCCESS(status) ? twin->replaceAll(u"\"", status) : apostrophes;
    std::string out;
    // toUTF8String appends to out and returns it, so the converted text is returned.
    return result.toUTF8String(out);
}

}  // namespace tralivo::StringExtension

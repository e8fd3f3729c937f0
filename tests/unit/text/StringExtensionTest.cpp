/*
 * Tests the StringExtension text checks: when a whole text is translatable, which code points
 * count as ideographic or East Asian script, how trimmed length is judged and which quote marks
 * are straightened. The script test runs containsAsianScript over every code point from U+2E00 to
 * U+2FFFF and compares the result with the written patterns run on UTF-16 units; utf8 builds the
 * input for one side and the loop builds the surrogate pairs for the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "common/text/StringExtension.h"

namespace tralivo {
namespace {

using namespace StringExtension;

// Encodes one code point as UTF-8 with no check for surrogates or values past U+10FFFF; U+20AC,
// for example, gives 0xE2, 0x82, 0xAC: the top four bits, then two six-bit groups.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(StringExtension, IsTranslatableRefusesAddressesNumbersAndMailAddressesOnlyWhenTheyAreTheWholeText) {
    struct Case {
        const char* text;
        bool translatable;
    };
    // The cases show that http and https addresses are refused in any letter case while other
    // schemes are kept, and that an address, price, number or mail address is refused only when
    // nothing surrounds it.
    const Case cases[] = {
        {"", false},
        {"Hello", true},
        {"https://example.com/path?q=1", false},
        {"HTTP://WWW.Example.COM/", false},
        {"hTtPs://example.com", false},
        {"see https://example.com", true},
        {"ftp://example.com", true},
        {"$1,200.50", false},
        {"#12345", false},
        {"(555) 123-4567", false},
        {"50%", false},
        {"100 kg", true},
        {"€100", true},
        {"user@example.com", false},
        {"first.last+tag@mail.example.org", false},
        {"user@example", true},
        {"write to user@example.com", true},
    };
    // Streaming the quoted text names the failing case.
    for (const auto& c : cases) EXPECT_EQ(isTranslatable(c.text), c.translatable) << '"' << c.text << '"';
}

TEST(StringExtension, IdeographicPropertyCoversHanButNotKanaOrHangul) {
    EXPECT_TRUE(containsIdeographic("abc 漢字"));
    EXPECT_TRUE(containsIdeographic("〇"));
    EXPECT_TRUE(containsIdeographic(utf8(0x20000)));
    EXPECT_FALSE(containsIdeographic("ひらがな カタカナ 한글"));
    EXPECT_FALSE(containsIdeographic(""));
    // Bytes that are not well-formed UTF-8 give false rather than a match.
    EXPECT_FALSE(containsIdeographic("\xff\xfe"));
}

TEST(StringExtension, AsianScriptFindsEachScriptAnywhere) {
    for (const char* text : {"ひ", "カ", "ｶ", "漢", "한", "ㄱ", "text ひ text", "𛀁", "🈀", "𠀁", "𪜀"})
        EXPECT_TRUE(containsAsianScript(text)) << text;
    // The long vowel mark lies outside every katakana range in the patterns, so on its own it does
    // not count.
    for (const char* text : {"", "abc", "Привет", "مرحبا", "ー"}) EXPECT_FALSE(containsAsianScript(text)) << text;
}

// The script patterns are written for a UTF-16 engine (supplementary
// characters as surrogate pairs). A UTF-16 engine is emulated here by running
// the written patterns over wide strings holding one UTF-16 unit per element;
// ICU must match exactly the same characters.
TEST(StringExtension, AsianScriptMatchesWhatTheWrittenUtf16PatternsMatch) {
    const std::wregex utf16Engine(
        LR"([\u3041-\u3096\u309D-\u309F]|\uD82C\uDC01|\uD83C\uDE00)"
        LR"(|[\u30A1-\u30FA\u30FD-\u30FF\u31F0-\u31FF\u32D0-\u32FE\u3300-\u3357\uFF66-\uFF6F\uFF71-\uFF9D]|\uD82C\uDC00)"
        LR"(|[\u2E80-\u2E99\u2E9B-\u2EF3\u2F00-\u2FD5\u3005\u3007\u3021-\u3029\u3038-\u303B\u3400-\u4DB5\u4E00-\u9FD5\uF900-\uFA6D\uFA70-\uFAD9]|[\uD840-\uD868\uD86A-\uD86C\uD86F-\uD872][\uDC00-\uDFFF]|\uD869[\uDC00-\uDED6\uDF00-\uDFFF]|\uD86D[\uDC00-\uDF34\uDF40-\uDFFF]|\uD86E[\uDC00-\uDC1D\uDC20-\uDFFF]|\uD873[\uDC00-\uDEA1]|\uD87E[\uDC00-\uDE1D])"
        LR"(|[\u3130-\u318F]|[\uAC00-\uD7A3])");
    std::vector<char32_t> mismatches;
    int supplementaryMatches = 0;
    for (char32_t cp = 0x2E00; cp < 0x30000; ++cp) {
        // Surrogate code points are not characters and have no UTF-8 form, so they are skipped.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::wstring units;
        if (cp < 0x10000) {
            units.push_back(static_cast<wchar_t>(cp));
        } else {
            // For U+20000, 0x20000 - 0x10000 = 0x10000; its top ten bits, 0x40, give 0xD840 and
            // its low ten bits, 0, give 0xDC00.
            units.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        bool expected = std::regex_search(units, utf16Engine);
        if (expected && cp >= 0x10000) ++supplementaryMatches;
        if (containsAsianScript(utf8(cp)) != expected) mismatches.push_back(cp);
    }
    // Ensures the surrogate-pair alternatives in the reference pattern really matched, so
    // agreement above U+FFFF is not agreement on nothing.
    EXPECT_GT(supplementaryMatches, 40000);
    // The message is built only on failure, so front() is read only when mismatches exist.
    ASSERT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first U+" << std::hex
                                    << static_cast<std::uint32_t>(mismatches.front());
}

TEST(StringExtension, LengthTestsCountTrimmedCharactersAndExemptEastAsianText) {
    struct Case {
        const char* text;
        bool enoughLetters;
        bool shortText;
    };
    // Counts are of user-perceived characters after trimming, so a combining mark, a skin-tone
    // modifier or the second half of a flag adds nothing. A single Han, kana or Hangul character,
    // however, already has enough letters and is not short.
    const Case cases[] = {
        {"", false, false},
        {"a", false, true},
        {"ab", true, true},
        {"abc", true, false},
        {" \n a\t\u3000", false, true},  // trimmed to one letter
        {"   ", false, true},
        {"e\u0301", false, true},                   // one character of two code points
        {"\U0001F44D\U0001F3FD", false, true},      // one emoji with its skin tone
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", true, true},  // two flags
        {"漢", true, false},
        {"ひ", true, false},
        {"한", true, false},
        {"𠀀", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasEnoughLetters(c.text), c.enoughLetters) << '"' << c.text << '"';
        EXPECT_EQ(isShortText(c.text), c.shortText) << '"' << c.text << '"';
    }
}

TEST(StringExtension, NormalizeQuotesReplacesOnlyCurlyQuotesAndGuillemets) {
    EXPECT_EQ(normalizeQuotes("It’s ‘one’, “two” and «three»"), "It's 'one', \"two\" and \"three\"");
    // Low quotes, single angle quotes and straight quotes pass through unchanged.
    EXPECT_EQ(normalizeQuotes("„low‚ ‹single› 'plain' \"plain\" 漢"), "„low‚ ‹single› 'plain' \"plain\" 漢");
    EXPECT_EQ(normalizeQuotes(""), "");
}

}  // namespace
}  // namespace tralivo

#pragma once

#include <string>
#include <string_view>

// Questions the suite asks about a captured text before offering a
// translation. Pure functions of UTF-8 text; ill-formed bytes count as U+FFFD.
// Lengths are user-perceived characters (extended grapheme clusters), and
// "trimmed" means without Unicode white space at either end.
namespace tralivo::StringExtension {

// False for the empty text and for a text that is nothing but an e-mail
// address, digits and symbols, or a web address.
bool isTranslatable(std::string_view text);

// At least one code point with the Unicode Ideographic property.
bool containsIdeographic(std::string_view text);

// Hiragana, katakana, CJK ideographs or hangul anywhere in the text.
bool containsAsianScript(std::string_view text);

// Two or more characters once trimmed, or fewer in an East Asian script.
bool hasEnoughLetters(std::string_view text);

// Fewer than three characters once trimmed, none of them East Asian.
// The empty text is not short.
bool isShortText(std::string_view text);

// Curly single quotes become "'", curly double quotes and guillemets '"'.
std::string normalizeQuotes(std::string_view text);

}  // namespace tralivo::StringExtension

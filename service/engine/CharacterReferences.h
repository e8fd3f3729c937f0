#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tralivo::service {

// The pieces the markup readers (the HTML documents and the text sent to
// Apertium) share.

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, std::uint32_t cp);

// The value of a numeric character reference's name, "#233" or "#xE9" (the
// text between '&' and ';'): none when it is not one, has a digit of the wrong
// base or is above U+10FFFF. Zero and surrogates are the caller's to refuse.
std::optional<std::uint32_t> numericReference(std::string_view name);

// Whether text starts with prefix (given in lower case), whatever the case of
// text's ASCII letters.
bool startsWithCaseless(std::string_view text, std::string_view prefix);

}  // namespace tralivo::service

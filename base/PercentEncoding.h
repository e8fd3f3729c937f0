#pragma once

#include <string>
#include <string_view>

namespace tralivo {

// The characters RFC 3986 never asks to escape.
inline constexpr std::string_view kUnreservedCharacters = "-._~";

// Percent-encodes every byte of text except ASCII letters, digits and the
// characters of keep. With the default, "+" and "&" are escaped too, so that
// no server reads a plus as a blank or one text as two parameters.
std::string percentEncoded(std::string_view text, std::string_view keep = kUnreservedCharacters);

}  // namespace tralivo

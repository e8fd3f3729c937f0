#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Value.h"

namespace tralivo {

// Reading the commands a page posts ({message, data, success, error}). An
// entry that is missing or of another type reads as absent.
const std::string* stringIn(const Dictionary& dict, const char* key);
std::optional<std::int64_t> integerIn(const Dictionary& dict, const char* key);

// What a URL query from a page may hold as it is when encoded for opening:
// letters, digits and these.
inline constexpr std::string_view kQueryCharacters = "!$&'()*+,-./:;=?@_~";

}  // namespace tralivo

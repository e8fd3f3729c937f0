#pragma once

#include <string>
#include <string_view>

namespace tralivo::service {

// Clients speak two-letter ISO 639-1 codes where a language has one; Apertium's
// mode files use either those or ISO 639-3. Everything inside the service is
// keyed by the canonical form returned here.
//
// "eng", "EN", "en-GB" and "en_US" all give "en"; a code without a two-letter
// form stays three letters ("ast"). Returns "" for text that is not a language
// code at all.
std::string canonicalLanguageCode(std::string_view code);

// The English name of a canonical code, or the code itself when unknown.
std::string languageName(std::string_view canonicalCode);

}  // namespace tralivo::service

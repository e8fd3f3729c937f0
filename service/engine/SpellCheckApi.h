#pragma once

#include <string>
#include <string_view>

#include "service/engine/SpellChecker.h"

namespace tralivo::service {

struct ApiRequest;
struct ApiResponse;

// The spelling check, answered in the HTTP API that LanguageTool servers
// speak, so that its clients (and the popup's writer screen) can use either:
//   POST /v2/check   form fields text and language ("en", "en-US", "fr", "auto"…);
//                    GET with the same query fields works too
//   GET  /v2/languages
// Offsets and lengths in the reply count UTF-16 code units.
class SpellCheckApi {
public:
    explicit SpellCheckApi(size_t maximumTextCharacters) : maximumTextCharacters_(maximumTextCharacters) {}

    static bool handles(std::string_view path) { return path.substr(0, 4) == "/v2/"; }
    static bool isSlow(std::string_view path) { return path == "/v2/check"; }

    ApiResponse handle(const ApiRequest& request);

private:
    ApiResponse check(const ApiRequest& request);
    ApiResponse languages();

    size_t maximumTextCharacters_;
    SpellChecker checker_;
};

}  // namespace tralivo::service

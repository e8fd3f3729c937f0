/*
 * Builds the detection request from the text's first maxCharacters grapheme clusters, sends it
 * through HttpClient, and decodes the JSON reply into language and score pairs. detect() chains
 * the static requestURL() and decode(), which can also be used on their own. Every decoding
 * failure becomes an Error with its own message.
 */
#include "Tralivo_Quick_Search/LanguageDetectionService.h"

#include "base/PercentEncoding.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace tralivo {
namespace {

using json = nlohmann::json;


}  // namespace

// Counts with ICU's character break iterator, so a base letter with its combining marks, or a
// multi-code-point emoji, counts as one character and is never split. Example: "e" + combining
// acute + "x" with count 1 gives "é". A text shorter than count comes back whole, and count 0
// gives an empty string.
std::string leadingCharacters(const std::string& text, std::size_t count) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    // If ICU cannot create the iterator, the text is returned untruncated.
    if (U_FAILURE(status)) return text;
    it->setText(u);
    int32_t end = it->first();
    for (std::size_t n = 0; n < count; ++n) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    // The break offsets are UTF-16 indices, which matches what UnicodeString::truncate expects.
    u.truncate(end);
    u.toUTF8String(out);
    return out;
}

LanguageDetectionService::LanguageDetectionService(HttpClient& http, std::function<std::string()> baseUrl)
    : http_(http), baseUrl_(std::move(baseUrl)) {}

std::string LanguageDetectionService::requestURL(const std::string& baseUrl, const std::string& text) {
    // The base is used as given, with no slash added or removed. An empty base leaves just the
    // path and query.
    return baseUrl + "/langdetect?text=" + percentEncoded(leadingCharacters(text, maxCharacters));
}

// The checks run in order and the first failure is returned. Extra keys are ignored, and an empty
// "detectedLanguages" array decodes to an empty list, not an error.
Result<std::vector<DetectedLanguage>> LanguageDetectionService::decode(const HttpResponse& response) {
    if (response.body.empty()) return Error{"No data received"};
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    json parsed = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return Error{"The data couldn’t be read because it isn’t in the correct format."};
    auto missing = [](const std::string& key) {
        return Error{"The data couldn’t be read because it is missing: " + key};
    };
    if (!parsed.is_object() || !parsed.contains("detectedLanguages")) return missing("detectedLanguages");
    const json& list = parsed["detectedLanguages"];
    if (!list.is_array()) return Error{"The data couldn’t be read: detectedLanguages is not an array"};
    std::vector<DetectedLanguage> out;
    for (const json& entry : list) {
        if (!entry.is_object()) return Error{"The data couldn’t be read: a detected language is not an object"};
        if (!entry.contains("language")) return missing("language");
        if (!entry.contains("score")) return missing("score");
        if (!entry["language"].is_string()) return Error{"The data couldn’t be read: language is not a string"};
        // is_number also accepts integers, so a score of 1 is read as 1.0.
        if (!entry["score"].is_number()) return Error{"The data couldn’t be read: score is not a number"};
        out.push_back({entry["language"].get<std::string>(), entry["score"].get<double>()});
    }
    return out;
}

void LanguageDetectionService::detect(const std::string& text, Completion completion) {
    HttpRequest request;
    request.method = "GET";
    // Without a baseUrl function, the base is empty.
    request.url = requestURL(baseUrl_ ? baseUrl_() : std::string(), text);
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = requestTimeout;
    http_.send(std::move(request), [completion = std::move(completion)](Result<HttpResponse> result) {
        // A transport failure is passed through with its own error. Any response that arrives is
        // decoded, whatever its status.
        if (!result) {
            completion(result.error());
            return;
        }
        completion(decode(*result));
    });
}

}  // namespace tralivo

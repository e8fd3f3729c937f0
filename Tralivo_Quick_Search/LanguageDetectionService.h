#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "platform/api/HttpClient.h"

namespace tralivo {

// One language the service recognised, with its confidence (0 to 1).
struct DetectedLanguage {
    std::string language;
    double score = 0;
    bool operator==(const DetectedLanguage&) const = default;
};

// Asks the language-detection service which languages a text is in:
//   GET <base>/langdetect?text=<the first 100 characters>
//   → {"detectedLanguages":[{"language":"fr","score":1.0}, …]}
// Each call is independent: no queue, no retry, no cancellation.
class LanguageDetectionService {
public:
    using Completion = std::function<void(Result<std::vector<DetectedLanguage>>)>;
    // baseUrl is asked at each request ("scheme://host[:port]"), so that a
    // changed setting takes effect at the next one.
    LanguageDetectionService(HttpClient& http, std::function<std::string()> baseUrl);

    // Starts one request and returns at once; completion runs exactly once,
    // on the HTTP client's thread.
    void detect(const std::string& text, Completion completion);

    static constexpr Duration requestTimeout = Duration(1.0);
    static constexpr std::size_t maxCharacters = 100;

    // The request's address for this text.
    static std::string requestURL(const std::string& baseUrl, const std::string& text);
    // What a reply decodes to. The status code is not looked at: a reply
    // that decodes is an answer.
    static Result<std::vector<DetectedLanguage>> decode(const HttpResponse& response);

private:
    HttpClient& http_;
    std::function<std::string()> baseUrl_;
};

// The first count user-perceived characters of text.
std::string leadingCharacters(const std::string& text, std::size_t count);

}  // namespace tralivo

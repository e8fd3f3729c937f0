#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/engine/DocumentStore.h"
#include "service/engine/LanguageDetector.h"
#include "service/engine/SpellCheckApi.h"
#include "service/engine/Translator.h"

namespace tralivo::service {

struct ServiceLimits {
    size_t maximumBodyBytes = 256 * 1024;
    size_t maximumTextCharacters = 20000;  // per request, all texts together
    std::chrono::milliseconds requestTimeout{15000};
    size_t maximumDocumentBytes = 10 * 1024 * 1024;  // an upload to /translate_file
};

// One HTTP request as the endpoints see it; the server fills it in.
struct ApiRequest {
    std::string method;
    std::string path;
    std::string query;  // raw, still percent-encoded
    std::string contentType;
    std::string body;
};

struct ApiResponse {
    ApiResponse() = default;
    ApiResponse(int status, std::string body) : status(status), body(std::move(body)) {}

    int status = 200;
    std::string body;  // JSON unless contentType says otherwise
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // more response headers
};

// The service's endpoints, independent of the HTTP server that carries them:
//   GET  /langdetect?text=…   {"detectedLanguages":[{"language","score"}]}
//   POST /langdetect          the same, text in a JSON or form body
//   POST /translate           the LibreTranslate request and reply
//   POST /detect              [{"confidence","language"}]
//   GET  /languages           [{"code","name","targets"}]
//   GET  /health              {"status":"ok", …}
//   POST /v2/check, GET /v2/languages   spelling (SpellCheckApi)
//   POST /translate_file      a document (multipart form: file, source,
//                             target) -> {"translatedFileUrl"}
//   GET  /download_file/NAME  the translated document
// Errors are {"error": message} with 400 for a bad request, 404 or 405 for an
// unknown path or method, 415 for a document of a kind not translated, and
// 500 when the engine fails.
class ServiceApi {
public:
    ServiceApi(Translator& translator, ServiceLimits limits);

    // Requests that may take long (a translation) are run off the server's
    // thread; the others are answered at once.
    static bool isSlow(const ApiRequest& request);

    ApiResponse handle(const ApiRequest& request);

    const ServiceLimits& limits() const { return limits_; }

    // Where translated documents are kept, and the service's own address
    // ("http://127.0.0.1:PORT") their download addresses start with. Without
    // a store, the document endpoints answer 503.
    void setDocumentStore(DocumentStore* store, std::string baseAddress);

    static constexpr std::string_view kDownloadPrefix = "/download_file/";

    static ApiResponse error(int status, const std::string& message);

    // The "api_key" field of the query or the body, if any.
    static std::optional<std::string> apiKeyOf(const ApiRequest& request);

private:
    // The routing table: a path answered by a method. A path listed with
    // other methods only gets 405, an unlisted one 404.
    struct Endpoint {
        std::string path;
        std::string method;
        ApiResponse (ServiceApi::*handler)(const ApiRequest&);
    };
    static const std::vector<Endpoint>& endpoints();

    ApiResponse languageDetect(const ApiRequest& request);
    ApiResponse translate(const ApiRequest& request);
    ApiResponse detect(const ApiRequest& request);
    ApiResponse languages(const ApiRequest& request);
    ApiResponse health(const ApiRequest& request);
    ApiResponse translateFile(const ApiRequest& request);
    ApiResponse downloadFile(const ApiRequest& request);

    // Checks a requested pair of languages; on success source is canonical
    // (or "auto") and target canonical.
    std::optional<ApiResponse> checkLanguages(const std::string& requestedSource, const std::string& requestedTarget,
                                              std::string& source, std::string& target) const;
    // The best detected language of text that reaches target.
    std::optional<DetectedLanguage> detectSource(const std::string& text, const std::string& target) const;

    Translator& translator_;
    ServiceLimits limits_;
    SpellCheckApi spelling_{limits_.maximumTextCharacters};
    DocumentStore* documents_ = nullptr;
    std::string baseAddress_;
};

// application/x-www-form-urlencoded decoding, for query strings and bodies.
std::string percentDecoded(std::string_view text);
// The fields of a query string or form body, decoded; the first of repeated
// fields wins.
std::map<std::string, std::string> formFields(std::string_view encoded);

}  // namespace tralivo::service

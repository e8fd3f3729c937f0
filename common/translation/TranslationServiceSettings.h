#pragma once

#include <string>

#include "platform/api/SettingsStore.h"

namespace tralivo {

// Where the suite's programs find the translation service and the language
// detection service. Both default to the local service that ships with the
// suite; a user who prefers another engine stores the base address of any
// server speaking the same HTTP interface. The values live in the shared
// settings suite under the keys below, as strings.
struct TranslationServiceSettings {
    // Keys in the shared settings suite.
    static constexpr const char* translationBaseUrlKey = "TranslationServiceBaseURL";
    static constexpr const char* detectionBaseUrlKey = "LanguageDetectionServiceBaseURL";
    static constexpr const char* accessKeyKey = "TranslationServiceAccessKey";

    // The local service listens on this loopback port unless told otherwise.
    static constexpr int defaultPort = 5755;
    static constexpr const char* defaultBaseUrl = "http://127.0.0.1:5755";

    std::string translationBaseUrl = defaultBaseUrl;
    std::string detectionBaseUrl = defaultBaseUrl;

    // Reads both keys. A missing key, a value that is not a string, or a string
    // that is not an http(s) address of a scheme and host (an optional port,
    // nothing after it but an optional trailing slash) falls back to the
    // default, so a broken setting never leaves a program without a service.
    static TranslationServiceSettings read(SettingsStore& store);

    // The secret the suite's own pages send to the local service (as the
    // "api_key" field or the X-Tralivo-Key header): the service answers a
    // request from a browser page only with it. Made once, at random, by
    // whichever program asks first (the service, or a host of the pages
    // that hands it to them), and kept in the store. Empty when the store
    // cannot keep it.
    static std::string accessKey(SettingsStore& store);

    // The normalised base address ("scheme://host[:port]", no trailing slash),
    // or an empty string when text is not one.
    static std::string normalizedBaseUrl(const std::string& text);
};

}  // namespace tralivo

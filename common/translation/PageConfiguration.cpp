/*
 * Builds the JSON the suite's pages receive, reading the base URL from the shared settings when a
 * store is given and otherwise using the default.
 */
#include "common/translation/PageConfiguration.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/Ascii.h"
#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {

namespace {

bool isLoopback(const std::string& baseUrl) {
    auto schemeEnd = baseUrl.find("://");
    if (schemeEnd == std::string::npos) return false;
    std::string rest = baseUrl.substr(schemeEnd + 3);
    // The host is what follows "://": up to and including "]" for a bracketed IPv6 literal,
    // otherwise up to the first ":", lowercased so that "LOCALHOST" matches.
    std::string host = asciiLowercase(rest.starts_with("[") ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':')));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::string pageConfigurationJson(SettingsStore* sharedContainer) {
    nlohmann::json configuration = nlohmann::json::object();
    std::string base = TranslationServiceSettings::defaultBaseUrl;
    if (sharedContainer) base = TranslationServiceSettings::read(*sharedContainer).translationBaseUrl;
    configuration["translationServiceBaseURL"] = base;
    // A key is sent only when there is both a store and a loopback base; accessKey creates and
    // stores one when none is stored, and an empty result adds no key.
    if (sharedContainer && isLoopback(base)) {
        std::string key = TranslationServiceSettings::accessKey(*sharedContainer);
        if (!key.empty()) configuration["serviceKey"] = key;
    }
    // Replacement characters rather than an exception for a stored string
    // that is not UTF-8.
    return configuration.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tralivo

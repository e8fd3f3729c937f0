/*
 * Reads the translation service settings from a SettingsStore: each URL is normalized and falls
 * back to the default when it is missing, not a string or rejected, and the access key is read or
 * created inside one store transaction.
 */
#include "common/translation/TranslationServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>

#include "base/Ascii.h"

namespace tralivo {

namespace {

bool isHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

std::string readUrl(SettingsStore& store, const char* key) {
    std::optional<Value> stored = store.value(key);
    if (!stored || !stored->isString()) return TranslationServiceSettings::defaultBaseUrl;
    std::string normalized = TranslationServiceSettings::normalizedBaseUrl(*stored->asString());
    return normalized.empty() ? TranslationServiceSettings::defaultBaseUrl : normalized;
}

bool isAccessKey(const std::optional<Value>& value) {
    if (!value || !value->isString()) return false;
    const std::string& key = *value->asString();
    // A key counts only as 64 lowercase hex characters; anything else stored is replaced by a new
    // one.
    return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string TranslationServiceSettings::accessKey(SettingsStore& store) {
    std::string key;
    // In one transaction: two programs starting at once agree on one key.
    bool kept = store.transaction([&](SettingsStore& txn) {
        std::optional<Value> stored = txn.value(accessKeyKey);
        if (isAccessKey(stored)) {
            key = *stored->asString();
            return true;
        }
        // Eight 32-bit words from random_device, each written as eight hex digits with the low
        // nibble first, make the 64 characters.
        std::random_device random;
        static constexpr char kHex[] = "0123456789abcdef";
        key.clear();
        for (int i = 0; i < 8; ++i) {
            std::uint32_t word = random();
            for (int k = 0; k < 8; ++k) key.push_back(kHex[(word >> (4 * k)) & 0xF]);
        }
        txn.setValue(accessKeyKey, Value(key));
        return true;
    });
    // When transaction returns false the result is empty, which pageConfigurationJson treats as no
    // key.
    return kept ? key : std::string();
}

std::string TranslationServiceSettings::normalizedBaseUrl(const std::string& text) {
    std::string url = text;
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string lower = asciiLowercase(url);
    size_t hostStart;
    // The scheme test is case-insensitive, but the returned URL keeps the caller's case.
    if (lower.rfind("http://", 0) == 0) {
        hostStart = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        hostStart = 8;
    } else {
        return {};
    }
    std::string_view rest(url);
    rest.remove_prefix(hostStart);
    if (rest.empty()) return {};
    size_t i = 0;
    if (rest[0] == '[') {
        // An IPv6 literal.
        size_t close = rest.find(']');
        // The brackets must hold at least one character, each a hex digit, a colon or a dot; "[]"
        // is refused.
        if (close == std::string_view::npos || close == 1) return {};
        for (size_t k = 1; k < close; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(rest[k])) && rest[k] != ':' && rest[k] != '.') return {};
        }
        i = close + 1;
    } else {
        while (i < rest.size() && isHostCharacter(rest[i])) ++i;
        // A host needs at least one letter, digit, dot, hyphen or underscore.
        if (i == 0) return {};
    }
    if (i < rest.size() && rest[i] == ':') {
        size_t digits = 0;
        long port = 0;
        for (++i; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i, ++digits) {
            port = port * 10 + (rest[i] - '0');
            // Checked digit by digit so that a long digit run cannot overflow; the port must be 1
            // to 65535 with at least one digit, so "host:" is refused.
            if (port > 65535) return {};
        }
        if (digits == 0 || port == 0) return {};
    }
    // Anything left over, such as a path or a query, makes the URL invalid.
    if (i != rest.size()) return {};
    return url;
}

TranslationServiceSettings TranslationServiceSettings::read(SettingsStore& store) {
    TranslationServiceSettings settings;
    // Each URL is read on its own, so an invalid value for one leaves the other unaffected.
    settings.translationBaseUrl = readUrl(store, translationBaseUrlKey);
    settings.detectionBaseUrl = readUrl(store, detectionBaseUrlKey);
    return settings;
}

}  // namespace tralivo

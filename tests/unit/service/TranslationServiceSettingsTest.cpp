/*
 * Checks how the translation service settings are read from a settings store. Base addresses are
 * validated and normalized, with a fixed local default for any stored value that is missing or
 * rejected. An access key is generated once, persisted and reused. The page configuration JSON
 * carries that key only when the configured address is on this machine. An in-memory SettingsStore
 * subclass lets each test start empty and plant raw values of any type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/translation/PageConfiguration.h"
#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {
namespace {

// Only value() matters to the reader.
class StubSettingsStore : public SettingsStore {
public:
    // A plain map that tests write directly, so they can plant values of wrong types or shapes
    // that the reader has to reject.
    Dictionary values;
    std::optional<Value> value(const std::string& key) override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setValue(const std::string& key, Value value) override { values[key] = std::move(value); }
    void removeValue(const std::string& key) override { values.erase(key); }
    Dictionary dictionaryRepresentation() override { return values; }
    bool synchronize() override { return true; }
    // Runs the body against this store itself, so its writes land at once and stay even when the
    // body returns false.
    bool transaction(const std::function<bool(SettingsStore&)>& body) override { return body(*this); }
};

TEST(TranslationServiceSettings, ReadsBaseAddressesAndFallsBackOnBrokenOnes) {
    StubSettingsStore store;
    TranslationServiceSettings defaults = TranslationServiceSettings::read(store);
    // With nothing stored, both addresses fall back to the local default.
    EXPECT_EQ(defaults.translationBaseUrl, "http://127.0.0.1:5755");
    EXPECT_EQ(defaults.detectionBaseUrl, "http://127.0.0.1:5755");

    struct Case {
        Value stored;
        const char* read;
    };
    // Accepted: an http or https scheme in any case and a host (bracketed IPv6 too), with an
    // optional valid port; a trailing slash is trimmed. Rejected: a path, a query, another scheme,
    // a port above 65535, an empty host or a non-string value.
    const Case cases[] = {
        {Value("https://translate.example.org/"), "https://translate.example.org"},
        {Value("HTTP://[::1]:8080"), "HTTP://[::1]:8080"},
        {Value("http://localhost:5000"), "http://localhost:5000"},
        {Value("http://host/path"), "http://127.0.0.1:5755"},
        {Value("ftp://host"), "http://127.0.0.1:5755"},
        {Value("http://host:99999"), "http://127.0.0.1:5755"},
        {Value("http://"), "http://127.0.0.1:5755"},
        {Value("http://host?x=1"), "http://127.0.0.1:5755"},
        {Value(42), "http://127.0.0.1:5755"},
    };
    for (const Case& c : cases) {
        store.values[TranslationServiceSettings::detectionBaseUrlKey] = c.stored;
        // The translation key gets a valid address each round, so the second check shows the two
        // keys are read independently and a rejected detection value does not affect it.
        store.values[TranslationServiceSettings::translationBaseUrlKey] = Value("http://127.0.0.1:6000");
        TranslationServiceSettings settings = TranslationServiceSettings::read(store);
        EXPECT_EQ(settings.detectionBaseUrl, c.read) << c.stored.describe();
        EXPECT_EQ(settings.translationBaseUrl, "http://127.0.0.1:6000");
    }
}

TEST(TranslationServiceSettings, MakesOneAccessKeyAndKeepsIt) {
    StubSettingsStore store;
    std::string key = TranslationServiceSettings::accessKey(store);
    // The key is 64 lowercase hexadecimal characters.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // A second call returns the stored key instead of making a new one.
    EXPECT_EQ(TranslationServiceSettings::accessKey(store), key);
    EXPECT_EQ(*store.values[TranslationServiceSettings::accessKeyKey].asString(), key);
    // A value that is no key of ours is replaced, never used.
    for (Value broken : {Value(std::string("short")), Value(std::int64_t(5)), Value(std::string(64, 'G'))}) {
        store.values[TranslationServiceSettings::accessKeyKey] = broken;
        std::string fresh = TranslationServiceSettings::accessKey(store);
        EXPECT_EQ(fresh.size(), 64u);
        // Each rejected value (wrong length, wrong type, non-hex 'G') is overwritten by a newly
        // generated key, which differs from the first one.
        EXPECT_NE(fresh, key);
    }
}

// The pages learn the service's address, and the key only for a service on
// this machine.
TEST(PageConfiguration, HandsTheKeyOnlyToTheLocalService) {
    // pageConfigurationJson accepts a null store.
    auto read = [](SettingsStore* store) { return nlohmann::json::parse(pageConfigurationJson(store)); };
    // Without a store, the default address is used and no key is emitted.
    auto bare = read(nullptr);
    EXPECT_EQ(bare["translationServiceBaseURL"], "http://127.0.0.1:5755");
    EXPECT_FALSE(bare.contains("serviceKey"));

    StubSettingsStore store;
    auto local = read(&store);
    ASSERT_TRUE(local.contains("serviceKey"));
    // An empty store resolves to the local default address, so the key is included, and it is the
    // same key accessKey keeps in the store.
    EXPECT_EQ(local["serviceKey"], TranslationServiceSettings::accessKey(store));

    const std::pair<const char*, bool> addresses[] = {
        {"http://LOCALHOST:5000", true}, {"http://[::1]:5755", true},
        {"https://translate.example.org", false}, {"http://127.0.0.1.example.org", false}};
    for (const auto& [address, keyed] : addresses) {
        SCOPED_TRACE(address);
        store.setValue(TranslationServiceSettings::translationBaseUrlKey, Value(address));
        auto configuration = read(&store);
        // The page receives the normalized address, not the raw stored text.
        EXPECT_EQ(configuration["translationServiceBaseURL"], TranslationServiceSettings::normalizedBaseUrl(address));
        EXPECT_EQ(configuration.contains("serviceKey"), keyed);
    }
}

}  // namespace
}  // namespace tralivo

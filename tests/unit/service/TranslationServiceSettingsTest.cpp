#include <gtest/gtest.h>

#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {
namespace {

// Only value() matters to the reader.
class StubSettingsStore : public SettingsStore {
public:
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
    bool transaction(const std::function<bool(SettingsStore&)>& body) override { return body(*this); }
};

TEST(TranslationServiceSettings, ReadsBaseAddressesAndFallsBackOnBrokenOnes) {
    StubSettingsStore store;
    TranslationServiceSettings defaults = TranslationServiceSettings::read(store);
    EXPECT_EQ(defaults.translationBaseUrl, "http://127.0.0.1:5755");
    EXPECT_EQ(defaults.detectionBaseUrl, "http://127.0.0.1:5755");

    struct Case {
        Value stored;
        const char* read;
    };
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
        store.values[TranslationServiceSettings::translationBaseUrlKey] = Value("http://127.0.0.1:6000");
        TranslationServiceSettings settings = TranslationServiceSettings::read(store);
        EXPECT_EQ(settings.detectionBaseUrl, c.read) << c.stored.describe();
        EXPECT_EQ(settings.translationBaseUrl, "http://127.0.0.1:6000");
    }
}

}  // namespace
}  // namespace tralivo

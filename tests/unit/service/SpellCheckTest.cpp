// The spelling endpoints over the installed Hunspell dictionaries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/PercentEncoding.h"
#include "service/engine/ServiceApi.h"
#include "service/engine/SpellCheckApi.h"

namespace tralivo::service {
namespace {

using nlohmann::json;


struct Check {
    int status;
    json body;
};

Check check(SpellCheckApi& api, const std::string& text, const std::string& language) {
    ApiRequest request{"POST", "/v2/check", "", "application/x-www-form-urlencoded; charset=UTF-8",
                       "text=" + percentEncoded(text) + "&language=" + percentEncoded(language)};
    ApiResponse response = api.handle(request);
    return {response.status, json::parse(response.body, nullptr, false)};
}

// The text's UTF-16 code units from..from+length, as UTF-8.
std::string utf16Slice(const std::string& utf8, size_t from, size_t length) {
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        char32_t cp;
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    std::string out;
    for (size_t i = from; i < from + length && i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

TEST(SpellCheck, FindsTheUnknownWordsAtTheirUtf16Offsets) {
    struct Case {
        const char* language;
        std::string text;
        std::vector<std::string> wrong;  // in order
        const char* suggestion;          // expected among the first word's replacements
    };
    const std::vector<Case> cases = {
        {"en-US", "Quiet rivrrs carry ancient stones.", {"rivrrs"}, "rivers"},
        {"en", "😀 Smile, teh 👩‍👩‍👧 cat sat on thhe mat", {"teh", "thhe"}, "the"},
        {"en", "I don’t know, it's the cat’s toy", {}, nullptr},
        {"en", "See https://exampel.com/wrng and www.exampel.org or mail jhon@exampel.com, code abc123", {}, nullptr},
        {"fr", "Je suis tres content de l'homme aujourd'hui.", {"tres"}, "très"},
        {"es", "Esto es una prueva de ortografía.", {"prueva"}, "prueba"},
        {"it", "Questo è un tesst della città.", {"tesst"}, "test"},
        {"en", "", {}, nullptr},
    };
    SpellCheckApi api(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Check result = check(api, c.text, c.language);
        ASSERT_EQ(result.status, 200) << result.body;
        const json& matches = result.body["matches"];
        ASSERT_EQ(matches.size(), c.wrong.size()) << matches;
        for (size_t i = 0; i < c.wrong.size(); ++i) {
            const json& m = matches[i];
            EXPECT_EQ(utf16Slice(c.text, m["offset"], m["length"]), c.wrong[i]);
            // The context holds the word at its own offset.
            EXPECT_EQ(utf16Slice(m["context"]["text"], m["context"]["offset"], m["context"]["length"]), c.wrong[i]);
            EXPECT_EQ(m["rule"]["issueType"], "misspelling");
            EXPECT_TRUE(m["message"].is_string() && m["sentence"].is_string());
        }
        if (c.suggestion) {
            std::vector<std::string> values;
            for (const json& r : matches[0]["replacements"]) values.push_back(r["value"]);
            EXPECT_NE(std::find(values.begin(), values.end(), c.suggestion), values.end()) << matches[0];
        }
    }
}

TEST(SpellCheck, SuggestionsStopWhenTheirBudgetIsSpentButEveryMistakeIsReported) {
    SpellChecker checker;
    std::optional<SpellLanguage> english = checker.resolve("en");
    ASSERT_TRUE(english);
    const std::string text = "Quiet rivrrs carry ancint stones past rivrrs.";
    auto none = checker.check(text, *english, 8, std::chrono::milliseconds(0));
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 3u);
    for (const Misspelling& m : *none) EXPECT_TRUE(m.suggestions.empty());

    auto all = checker.check(text, *english);
    ASSERT_TRUE(all && all->size() == 3u);
    EXPECT_FALSE((*all)[0].suggestions.empty());
    EXPECT_EQ((*all)[0].suggestions, (*all)[2].suggestions);
}

TEST(SpellCheck, ContextIsCutAroundTheWordInALongText) {
    SpellCheckApi api(20000);
    Check result = check(api, std::string("Fine words here. ") + "Ths is a sentence that goes on. And anothr one follows " +
                                  "with many more words after it so that the context must be cut.", "en");
    ASSERT_EQ(result.status, 200);
    const json& second = result.body["matches"][1];
    std::string context = second["context"]["text"];
    EXPECT_EQ(context.substr(0, 3), "...");
    EXPECT_EQ(context.substr(context.size() - 3), "...");
    EXPECT_EQ(utf16Slice(context, second["context"]["offset"], second["context"]["length"]), "anothr");
    EXPECT_EQ(second["sentence"], "And anothr one follows with many more words after it so that the context must be cut.");
    EXPECT_EQ(result.body["matches"][0]["sentence"], "Ths is a sentence that goes on.");
}

TEST(SpellCheck, LanguagesAndTheirCodes) {
    SpellCheckApi api(20000);
    struct Case {
        const char* asked;
        int status;
        const char* answered;  // language.code of the reply
    };
    for (Case c : {Case{"en", 200, "en-US"}, Case{"EN_us", 200, "en-US"}, Case{"en-GB", 200, "en-US"},
                   Case{"fr-CA", 200, "fr-CA"}, Case{"es", 200, "es"}, Case{"it-IT", 200, "it-IT"},
                   Case{"de", 400, nullptr}, Case{"", 400, nullptr}}) {
        SCOPED_TRACE(c.asked);
        Check result = check(api, "Bonjour tout le monde", c.asked);
        EXPECT_EQ(result.status, c.status) << result.body;
        if (c.answered) {
            EXPECT_EQ(result.body["language"]["code"], c.answered);
        }
    }
    Check automatic = check(api, "Je voudrais une tasse de café avec du lait, s'il vous plaît, merci beaucoup.", "auto");
    ASSERT_EQ(automatic.status, 200) << automatic.body;
    EXPECT_EQ(automatic.body["language"]["code"], "fr");
    EXPECT_EQ(automatic.body["software"]["apiVersion"], 1);

    ApiResponse list = api.handle({"GET", "/v2/languages", "", "", ""});
    ASSERT_EQ(list.status, 200);
    json codes = json::array();
    for (const json& l : json::parse(list.body)) codes.push_back(l["code"]);
    EXPECT_EQ(codes, json({"en", "fr", "es", "it"}));
}

TEST(SpellCheck, BadRequestsAreRefusedWithAReason) {
    SpellCheckApi api(10);
    struct Case {
        const char* name;
        ApiRequest request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no text", {"POST", "/v2/check", "", "application/x-www-form-urlencoded", "language=en"}, 400},
        {"no language", {"POST", "/v2/check", "", "application/x-www-form-urlencoded", "text=hello"}, 400},
        {"invalid UTF-8", {"POST", "/v2/check", "", "application/x-www-form-urlencoded", "text=%FF%FE&language=en"}, 400},
        {"over the limit", {"POST", "/v2/check", "", "application/x-www-form-urlencoded", "text=eleven+chars&language=en"}, 400},
        {"JSON body", {"POST", "/v2/check", "", "application/json", R"({"text":"hi","language":"en"})"}, 400},
        {"annotated data", {"POST", "/v2/check", "", "application/x-www-form-urlencoded", "data=%7B%7D&language=en"}, 400},
        {"wrong method", {"DELETE", "/v2/check", "", "", ""}, 405},
        {"unknown path", {"GET", "/v2/words", "", "", ""}, 404},
        {"query string", {"GET", "/v2/check", "text=helo&language=en", "", ""}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiResponse response = api.handle(c.request);
        EXPECT_EQ(response.status, c.status) << response.body;
        json body = json::parse(response.body, nullptr, false);
        if (c.status != 200) {
            EXPECT_TRUE(body["error"].is_string()) << response.body;
        }
    }
    // Ten characters are ten, however many bytes they take.
    EXPECT_EQ(check(api, "éééééééééé", "fr").status, 200);
}

}  // namespace
}  // namespace tralivo::service

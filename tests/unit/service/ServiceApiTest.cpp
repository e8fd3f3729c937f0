/*
 * Drives ServiceApi::handle with plain request values and checks status codes and JSON bodies:
 * method, path, query, content type and body. It runs over a Translator whose fake pairs append "
 * +" and their mode name. Language detection runs on real sentences. The 60 in ServiceLimits is
 * the character limit that the batch case in the refusal test goes over.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/engine/ServiceApi.h"

namespace tralivo::service {
namespace {

using nlohmann::json;

// The endpoints over fake pairs: each "translates" by appending its mode name,
// and the pair ita-spa always fails, as a crashing engine would.
class ServiceApiTest : public ::testing::Test {
protected:
    // The ita-spa command exits at once, so any route through it fails with status 500.
    static TranslatorOptions fakeEngine() {
        TranslatorOptions options;
        options.pipelineCommand = [](const ApertiumPair& pair) -> Result<std::string> {
            if (pair.modeName == "ita-spa") return std::string("exit 1");
            return "sed -u -z 's/$/ +" + pair.modeName + "/'";
        };
        return options;
    }

    // Requests default to a JSON body. The query string is empty for POST, and content type and
    // body are empty for GET.
    ApiResponse post(const std::string& path, const std::string& body,
                     const std::string& contentType = "application/json") {
        return api.handle({"POST", path, "", contentType, body});
    }
    ApiResponse get(const std::string& path, const std::string& query = "") {
        return api.handle({"GET", path, query, "", ""});
    }

    // The six modes give languages ca, en, es, fr, it and oc. oc appears only as a target, through
    // cat-oci.
    Translator translator{PairCatalog::fromModeNames({"eng-spa", "spa-eng", "fr-es", "spa-ita", "ita-spa", "cat-oci"}, "/m"),
                          fakeEngine()};
    ServiceApi api{translator, ServiceLimits{1024, 60, std::chrono::milliseconds(5000)}};
};

// The source "eng" is accepted in its three-letter form. en to it pivots through es, so each text
// gets both marks and pivotLanguages lists ["es"] per text. In the form body, '+' and %26 decode
// to a space and '&'. In HTML, &amp; comes back as written.
TEST_F(ServiceApiTest, TranslatesOneTextOrSeveral) {
    ApiResponse one = post("/translate", R"({"q":"The house.","source":"en","target":"es","format":"text"})");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(json::parse(one.body), json::parse(R"({"translatedText":"The house. +eng-spa"})"));

    ApiResponse batch = post("/translate", R"({"q":["a","b"],"source":"eng","target":"it"})");
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(json::parse(batch.body), json::parse(R"({"translatedText":["a +eng-spa +spa-ita","b +eng-spa +spa-ita"],
                                                      "pivotLanguages":[["es"],["es"]]})"));

    ApiResponse form = post("/translate", "q=Tom+%26+Jerry&source=fr&target=es", "application/x-www-form-urlencoded");
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(json::parse(form.body)["translatedText"], "Tom & Jerry +fr-es");

    ApiResponse html = post("/translate", R"({"q":"<b>a</b> &amp;","source":"en","target":"es","format":"html"})");
    EXPECT_EQ(json::parse(html.body)["translatedText"], "<b>a</b> &amp; +eng-spa");
}

// With source "auto", the detected language and a confidence between 50 and 100 are reported, and
// that language's pair is used.
TEST_F(ServiceApiTest, DetectsTheSourceWhenAskedTo) {
    ApiResponse reply = post("/translate", R"({"q":"Je suis très content de vous voir.","source":"auto","target":"es"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    json body = json::parse(reply.body);
    EXPECT_EQ(body["detectedLanguage"]["language"], "fr");
    EXPECT_GT(body["detectedLanguage"]["confidence"].get<double>(), 50.0);
    EXPECT_LE(body["detectedLanguage"]["confidence"].get<double>(), 100.0);
    EXPECT_EQ(body["translatedText"], "Je suis très content de vous voir. +fr-es");
    // Already in the target language: given back as it is.
    ApiResponse same = post("/translate", R"({"q":"The house is very small and old.","source":"auto","target":"en"})");
    EXPECT_EQ(json::parse(same.body)["translatedText"], "The house is very small and old.");
}

TEST_F(ServiceApiTest, RefusesBadTranslateRequestsClearly) {
    struct Case {
        std::string body;
        std::string contentType;
        int status;
        std::string error;
    };
    const std::string json = "application/json";
    // In the batch case the texts have 30 and 29 characters plus one per text: 30 + 29 + 2 = 61,
    // over the limit of 60. Errors the engine causes give 500, while bad input gives 400,
    // including a target that exists but cannot be reached from the source.
    const Case cases[] = {
        {R"({"q":"a","source":"en")", json, 400, "not valid JSON"},
        {R"(["q"])", json, 400, "must be a JSON object"},
        {R"({"source":"en","target":"es"})", json, 400, "missing q"},
        {R"({"q":"a","target":"es"})", json, 400, "missing source"},
        {R"({"q":"a","source":"en"})", json, 400, "missing target"},
        {R"({"q":5,"source":"en","target":"es"})", json, 400, "q must be a string or an array"},
        {R"({"q":["a",1],"source":"en","target":"es"})", json, 400, "q must be a string or an array"},
        {R"({"q":[],"source":"en","target":"es"})", json, 400, "empty array"},
        {R"({"q":" \n ","source":"en","target":"es"})", json, 400, "q is empty"},
        // NUL never reaches the engine: nothing would be left to translate.
        {R"({"q":"\u0000\u0000","source":"en","target":"es"})", json, 400, "q is empty"},
        {R"({"q":"a","source":7,"target":"es"})", json, 400, "source must be a string"},
        {R"({"q":"a","source":"en","target":"xx"})", json, 400, "xx is not supported as a target"},
        {R"({"q":"a","source":"de","target":"es"})", json, 400, "de is not supported as a source"},
        {R"({"q":"a","source":"en","target":"oc"})", json, 400, "No translation from en to oc"},
        {R"({"q":"a","source":"en","target":"es","format":"pdf"})", json, 400, "format must be"},
        // Each text of a batch counts one more.
        {R"({"q":["123456789012345678901234567890","12345678901234567890123456789"],"source":"en","target":"es"})", json,
         400, "q has 61 characters and texts, the limit is 60"},
        {"q=%FF&source=en&target=es", "application/x-www-form-urlencoded", 400, "not valid UTF-8"},
        {"q=a", "text/plain", 400, "application/json or application/x-www-form-urlencoded"},
        {R"({"q":"a","source":"it","target":"es"})", json, 500, "Translation failed"},
    };
    for (const Case& c : cases) {
        ApiResponse reply = post("/translate", c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // Parsing without exceptions turns a non-JSON reply into a discarded value, so contains
        // fails the assertion instead of throwing.
        auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(parsed.contains("error")) << reply.body;
        EXPECT_NE(parsed["error"].get<std::string>().find(c.error), std::string::npos) << c.body << " -> " << reply.body;
    }
}

// Replies list detected languages with a score. Text with nothing to decide gives an empty list,
// and a missing or empty text gives 400.
TEST_F(ServiceApiTest, LangdetectAnswersInTheAgentsShape) {
    ApiResponse french = get("/langdetect", "text=Bonjour+tout+le+monde%2C+comment+allez-vous+aujourd%27hui%3F");
    EXPECT_EQ(french.status, 200);
    json body = json::parse(french.body);
    ASSERT_EQ(body["detectedLanguages"].size(), 1u) << french.body;
    EXPECT_EQ(body["detectedLanguages"][0]["language"], "fr");
    EXPECT_GE(body["detectedLanguages"][0]["score"].get<double>(), 0.99);
    // Undecidable: no guess.
    EXPECT_EQ(json::parse(get("/langdetect", "text=12345+%21%21").body), json::parse(R"({"detectedLanguages":[]})"));
    EXPECT_EQ(get("/langdetect").status, 400);
    EXPECT_EQ(get("/langdetect", "text=").status, 400);
    // Texts too long for a request line come by POST, JSON or form.
    for (auto [body, type] : {std::pair{R"({"text":"Bonjour tout le monde, comment allez-vous aujourd'hui?"})", "application/json"},
                              std::pair{"text=Bonjour+tout+le+monde%2C+comment+allez-vous+aujourd%27hui%3F",
                                        "application/x-www-form-urlencoded"}}) {
        // A POST by JSON or form must give exactly the GET reply.
        ApiResponse posted = post("/langdetect", body, type);
        ASSERT_EQ(posted.status, 200) << posted.body;
        EXPECT_EQ(json::parse(posted.body), json::parse(french.body));
    }
    EXPECT_EQ(post("/langdetect", R"({"text":5})").status, 400);
    // Other methods get 405, with a message naming the allowed ones.
    ApiResponse put = api.handle({"PUT", "/langdetect", "", "", ""});
    EXPECT_EQ(put.status, 405);
    EXPECT_NE(put.body.find("GET or POST"), std::string::npos) << put.body;
}

// /detect takes q only as a string, so an array is refused.
TEST_F(ServiceApiTest, DetectLanguagesAndHealth) {
    ApiResponse detect = post("/detect", R"({"q":"Questa è una frase scritta in italiano per la prova."})");
    ASSERT_EQ(detect.status, 200);
    json detected = json::parse(detect.body);
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected[0]["language"], "it");
    EXPECT_TRUE(detected[0]["confidence"].is_number());
    EXPECT_EQ(post("/detect", R"({"q":["a"]})").status, 400);

    json languages = json::parse(get("/languages").body);
    ASSERT_EQ(languages.size(), 6u);  // ca, en, es, fr, it, oc
    // Languages come in code order. Targets include those reached by pivot: en reaches it through
    // es, and fr reaches en and it through es.
    EXPECT_EQ(languages[1], json::parse(R"({"code":"en","name":"English","targets":["es","it"]})"));
    EXPECT_EQ(languages[3], json::parse(R"({"code":"fr","name":"French","targets":["en","es","it"]})"));
    // A language that is only a target is listed with no targets of its own.
    EXPECT_EQ(languages[5], json::parse(R"({"code":"oc","name":"Occitan","targets":[]})"));
    EXPECT_EQ(get("/health").status, 200);
    // An unknown path gives 404, and a known path with the wrong method gives 405.
    EXPECT_EQ(get("/nowhere").status, 404);
    EXPECT_EQ(get("/translate").status, 405);
}

}  // namespace
}  // namespace tralivo::service

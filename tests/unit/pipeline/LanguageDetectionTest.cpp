/*
 * Checks the language-detection client on its own and then through the trigger pipeline. The first
 * two tests drive the service directly: a fake HTTP client records the GET it builds, and the
 * static decode turns canned replies into a language list or an error. WriterCheckTest uses the
 * pipeline fixture with a long editable selection, so a gesture shows the icon and sends one
 * detection request. answer() replies to a request by index and drains the virtual clock, and then
 * the test reads the stored language and the icon's writer button. Request indexes count every
 * detection the fixture has sent, in order.
 */
#include "tests/unit/pipeline/PipelineFixture.h"

#include "base/Log.h"
#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {
namespace {

TEST(LanguageDetectionServiceTest, RequestCarriesTheFirstHundredCharactersEscaped) {
    sim::VirtualTime time;
    sim::FakeHttpClient http{time.mainRunner()};
    std::string base = "http://127.0.0.1:5755";
    // The base address comes from a lambda that captures base by reference, so reassigning base
    // below changes the next request's address.
    LanguageDetectionService service(http, [&] { return base; });

    // 99 letters, then a letter with a combining accent (one character of
    // two code points), then more: the cut keeps the accent whole.
    std::string text = std::string(99, 'a') + "e\u0301" + "bcd";
    // Only the first 100 characters go out. 99 letters plus e with its combining accent make 100,
    // so bcd is dropped and both accent bytes appear percent-escaped.
    service.detect(text, [](auto) {});
    ASSERT_EQ(http.requestCount(), 1u);
    const HttpRequest& r = http.request(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, base + "/langdetect?text=" + std::string(99, 'a') + "e%CC%81");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    // The detection request allows one second; the time-out test further down depends on this.
    EXPECT_EQ(r.timeout, seconds(1.0));
    EXPECT_TRUE(r.body.empty());

    // Nothing in the text can end the parameter or read as a blank; the base
    // address is read at each request.
    base = "https://detect.example.org";
    // Plus, blank, ampersand, equals, slash, question mark and hash are all percent-escaped, and
    // the blank becomes %20 rather than a plus, so none of them can act as a separator in the
    // query.
    service.detect("a+b & c=d/é?#", [](auto) {});
    EXPECT_EQ(http.request(1).url, "https://detect.example.org/langdetect?text=a%2Bb%20%26%20c%3Dd%2F%C3%A9%3F%23");
}

TEST(LanguageDetectionServiceTest, RepliesDecodeWhateverTheirStatus) {
    struct Case {
        const char* name;
        HttpResponse response;
        std::optional<std::vector<DetectedLanguage>> expected;  // absent: an error
    };
    // Decoding ignores the HTTP status: a 500 with a well-formed list succeeds, and a 400 whose
    // body has no list fails. Each entry needs a string language and a numeric score, extra keys
    // are skipped, and the list must be an array inside a top-level object.
    const Case cases[] = {
        {"two languages", {200, R"({"detectedLanguages":[{"language":"fr","score":0.5},{"language":"en","score":1}]})", {}},
         std::vector<DetectedLanguage>{{"fr", 0.5}, {"en", 1.0}}},
        {"none", {200, R"({"detectedLanguages":[]})", {}}, std::vector<DetectedLanguage>{}},
        {"unknown keys ignored",
         {200, R"({"x":1,"detectedLanguages":[{"language":"it","score":0.99,"name":"Italian"}]})", {}},
         std::vector<DetectedLanguage>{{"it", 0.99}}},
        {"an error status with a decodable body", {500, R"({"detectedLanguages":[{"language":"es","score":1}]})", {}},
         std::vector<DetectedLanguage>{{"es", 1.0}}},
        {"no data", {200, "", {}}, std::nullopt},
        {"not JSON", {200, "<html>busy</html>", {}}, std::nullopt},
        {"an error reply", {400, R"({"error":"empty text"})", {}}, std::nullopt},
        {"no score", {200, R"({"detectedLanguages":[{"language":"fr"}]})", {}}, std::nullopt},
        {"a score as text", {200, R"({"detectedLanguages":[{"language":"fr","score":"1"}]})", {}}, std::nullopt},
        {"a list that is not one", {200, R"({"detectedLanguages":{"language":"fr","score":1}})", {}}, std::nullopt},
        {"an array at the top", {200, R"([{"language":"fr","score":1}])", {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = LanguageDetectionService::decode(c.response);
        // The error message is streamed only on failure, so an unexpected refusal shows decode's
        // reason.
        ASSERT_EQ(result.ok(), c.expected.has_value()) << (result.ok() ? "" : result.error().message);
        if (c.expected) {
            EXPECT_EQ(*result, *c.expected);
        }
    }
    // An empty body yields exactly this message.
    EXPECT_EQ(LanguageDetectionService::decode({200, "", {}}).error().message, "No data received");
}

using sim::FakeIconWindow;

// The pipeline's use of the answer, with an editor's text in front.
class WriterCheckTest : public PipelineTest {
public:
    // The default selection has five words, enough to be sent for detection, and the stub's
    // default state is editable.
    WriterCheckTest() { capture.selection = "Quiet rivers carry ancient stones"; }

    // Expects an icon from a double click and returns its window, leaving that gesture's detection
    // request unanswered.
    FakeIconWindow* iconAfterGesture() {
        EXPECT_EQ(offerFor(), Offer::icon);
        return icons.shown();
    }
    // Replies 200 to the request at that index and drains virtual time, so the pipeline's callback
    // has run before the test inspects state.
    void answer(std::size_t request, const std::string& json) {
        http.respond(request, 200, json);
        time.runUntilIdle();
    }
};
TEST_F(WriterCheckTest, OnlyWritingTextsOfFourPiecesOrMoreOutsideEastAsianScriptsAreAskedAbout) {
    struct Case {
        const char* name;
        std::string text;
        ReadingState state;
        bool asked;
    };
    // Pieces are split at each single whitespace character, so two words three blanks apart make
    // four pieces, two of them empty. Tabs and line breaks also split. Read-only text and text
    // holding kana are not sent.
    const Case cases[] = {
        {"three words", "Quiet rivers carry", kReadingStateEditable, false},
        {"four words", "Quiet rivers carry stones", kReadingStateEditable, true},
        {"two words three blanks apart", "Quiet   rivers", kReadingStateEditable, true},
        {"separated by line breaks and tabs", "Quiet\nrivers\tcarry stones", kReadingStateEditable, true},
        {"read-only text", "Quiet rivers carry stones", kReadingStateReadOnly, false},
        {"with a kana word", "Quiet rivers carry かわ", kReadingStateEditable, false},
    };
    // Holds the running total, so each case checks only whether it added one request.
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.selection = c.text;
        capture.state = c.state;
        ASSERT_EQ(offerFor(EventType::SelectedText), Offer::icon);
        EXPECT_EQ(http.requestCount(), requests + (c.asked ? 1 : 0));
        requests = http.requestCount();
    }
    // Request 0 came from the first case that was sent, four words, with blanks escaped as %20.
    EXPECT_EQ(http.request(0).url, "http://127.0.0.1:5755/langdetect?text=Quiet%20rivers%20carry%20stones");
}

TEST_F(WriterCheckTest, AConfidentWriterLanguageRevealsTheWriterButton) {
    struct Case {
        const char* name;
        const char* reply;
        std::optional<std::pair<std::string, double>> stored;
        bool button;
    };
    // The threshold is 0.99 inclusive: 0.99 is stored and 0.989 is not. The first entry at or
    // above it is stored even when a later one scores higher. In these cases the writer button
    // appears for en and it but not for de, and an empty list stores nothing.
    const Case cases[] = {
        {"English at 0.99", R"({"detectedLanguages":[{"language":"en","score":0.99}]})", std::pair{"en", 0.99}, true},
        {"English at 0.989", R"({"detectedLanguages":[{"language":"en","score":0.989}]})", std::nullopt, false},
        {"the first confident one counts",
         R"({"detectedLanguages":[{"language":"de","score":0.995},{"language":"en","score":0.999}]})",
         std::pair{"de", 0.995}, false},
        {"Italian after a doubtful one",
         R"({"detectedLanguages":[{"language":"fr","score":0.4},{"language":"it","score":1}]})", std::pair{"it", 1.0},
         true},
        {"nothing", R"({"detectedLanguages":[]})", std::nullopt, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto* icon = iconAfterGesture();
        ASSERT_NE(icon, nullptr);
        // Each pass sends exactly one new request, so request index i belongs to case i.
        ASSERT_EQ(http.requestCount(), i + 1);
        // The button stays hidden until the answer arrives.
        EXPECT_FALSE(icon->writerButtonShown);
        answer(i, c.reply);
        EXPECT_EQ(context.detectedLanguage, c.stored);
        EXPECT_EQ(icon->writerButtonShown, c.button);
    }
}

TEST_F(WriterCheckTest, FailuresAreReportedAndChangeNothing) {
    ScopedOutputCaptureForTesting output;
    auto* icon = iconAfterGesture();
    answer(0, "not json");
    // A body that is not JSON is logged as an error line.
    EXPECT_NE(output.printed().find("🍖 Error: "), std::string::npos);

    // No answer within the second: the time-out is the error.
    icon = iconAfterGesture();
    output.clear();
    // With the one-second limit, 0.999 s prints nothing, and the last millisecond prints the
    // time-out description.
    time.fastForwardBy(seconds(0.999));
    EXPECT_EQ(output.printed(), "");
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(output.printed(), std::string("🍖 Error: ") + kHttpTimeoutDescription + "\n");
    // A reply arriving after its time-out is ignored: no language is stored and no button is
    // shown.
    http.respond(1, 200, R"({"detectedLanguages":[{"language":"en","score":1}]})");
    time.runUntilIdle();
    EXPECT_FALSE(context.detectedLanguage);
    EXPECT_FALSE(icon->writerButtonShown);
}

TEST_F(WriterCheckTest, LateAnswersCountOnlyForTheirOwnTrigger) {
    auto* icon = iconAfterGesture();
    // The user scrolled the icon away; the language still matters to the popup.
    input.scroll();
    EXPECT_TRUE(icon->isClosed);
    answer(0, R"({"detectedLanguages":[{"language":"fr","score":1}]})");
    EXPECT_EQ(context.detectedLanguage, (std::pair<std::string, double>{"fr", 1.0}));

    // An answer about the previous selection says nothing about this one.
    iconAfterGesture();
    capture.selection = "Ruhige Flüsse tragen alte Steine";
    icon = iconAfterGesture();
    answer(1, R"({"detectedLanguages":[{"language":"en","score":1}]})");
    EXPECT_FALSE(context.detectedLanguage);
    EXPECT_FALSE(icon->writerButtonShown);
    answer(2, R"({"detectedLanguages":[{"language":"de","score":1}]})");
    EXPECT_EQ(context.detectedLanguage, (std::pair<std::string, double>{"de", 1.0}));
}

TEST_F(WriterCheckTest, AnswerAfterThePipelineIsGoneIsDropped) {
    iconAfterGesture();
    // The reply comes after the pipeline is destroyed, so nothing may update the context.
    pipeline_.reset();
    answer(0, R"({"detectedLanguages":[{"language":"en","score":1}]})");
    EXPECT_FALSE(context.detectedLanguage);
}

}  // namespace
}  // namespace tralivo

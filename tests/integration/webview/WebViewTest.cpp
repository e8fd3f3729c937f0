// The WebKitGTK web view with a small page of our own: the bridge both ways,
// and texts that would break a template literal arriving in the page intact.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text/JsString.h"
#include "platform/linux/gtk/GtkWebView.h"
#include "tests/integration/Waiting.h"

namespace tralivo {

// Declared in the namespace of Value so googletest finds it by argument-dependent lookup and
// prints values readably in failures.
void PrintTo(const Value& v, std::ostream* os) { *os << v.describe(); }

namespace {

using testing::spinUntil;

// Run at document end: page calls to window.postMessage go to the tralivoContext handler, and
// HostReady tells the page a host is present.
const char* kBridge =
    "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) }\n"
    "    window.HostReady = true";

struct Recorder : WebView::Delegate {
    std::vector<std::pair<std::string, std::optional<Value>>> messages;
    // How file requests are answered; unset: cancelled.
    std::optional<std::vector<std::string>> filesToChoose;
    // Counts open-panel requests, which each get the current filesToChoose at once; an empty
    // optional means cancelled.
    int fileRequests = 0;
    void runOpenPanel(bool, OpenPanelCompletion completion) override {
        ++fileRequests;
        completion(filesToChoose);
    }
    // Every key the view asks about is recorded; passKeys decides whether it is delivered to the
    // page.
    std::vector<std::string> keys;
    bool passKeys = true;
    void didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) override {
        messages.emplace_back(handler, body);
    }
    bool shouldDeliverKeyPress(const WebKeyPress& key) override {
        keys.push_back(key.keyName);
        return passKeys;
    }
};

class WebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
        view_ = std::make_unique<native::GtkWebView>();
        gtk_container_add(GTK_CONTAINER(window_), view_->widget());
        gtk_widget_show_all(window_);
        // Delegate, bridge script and handler are set up before the load, so the page's first
        // message is recorded; SetUp then waits for it.
        view_->setDelegate(&recorder_);
        // The fixture page is loaded from a file URL, and picking files on it needs file access
        // from file URLs.
        view_->setAllowFileAccessFromFileURLs(true);
        view_->addUserScriptAtDocumentEnd(kBridge);
        view_->addScriptMessageHandler("tralivoContext");
        view_->loadFileURL(std::string(TRALIVO_WEBVIEW_FIXTURE_DIR) + "/page.html");
        ASSERT_TRUE(spinUntil([&] { return !recorder_.messages.empty(); })) << "the page never posted";
    }

    void TearDown() override {
        view_.reset();
        gtk_widget_destroy(window_);
    }

    // Evaluates script and waits for its result.
    Result<std::optional<Value>> evaluate(const std::string& script) {
        std::optional<Result<std::optional<Value>>> result;
        // The callback writes into a local captured by reference, so spinUntil must run the main
        // loop here until it has fired.
        view_->evaluateJavaScript(script, [&](Result<std::optional<Value>> r) { result = std::move(r); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        // If no answer ever came, the caller gets an error reading "no answer".
        return result ? *result : Result<std::optional<Value>>(Error{"no answer"});
    }

    Recorder recorder_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<native::GtkWebView> view_;
};

TEST_F(WebViewTest, PageMessagesArriveAsTheirJsonReading) {
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_EQ(recorder_.messages[0].first, "tralivoContext");
    Dictionary data{{"n", Value(3)}, {"x", Value(1.5)}, {"s", Value("text")}, {"b", Value(true)},
                    {"list", Value(Array{Value(1), Value("two")})}};
    // The body arrives as the JSON reading of the page's object: 3 stays an integer, 1.5 a double,
    // and the list keeps mixed types.
    EXPECT_EQ(recorder_.messages[0].second, Value(Dictionary{{"message", Value("documentReady")}, {"data", Value(data)}}));

    // Bodies that are not objects come through as what they are, or as nothing.
    ASSERT_TRUE(evaluate("window.postMessage('plain'); window.postMessage(null); 0").ok());
    // documentReady, "plain" and null make three messages in all.
    ASSERT_TRUE(spinUntil([&] { return recorder_.messages.size() == 3; }));
    EXPECT_EQ(recorder_.messages[1].second, Value("plain"));
    // A null body comes through as no value at all.
    EXPECT_EQ(recorder_.messages[2].second, std::nullopt);
}

TEST_F(WebViewTest, EvaluationReportsResultsAndErrors) {
    auto value = evaluate("({a: [1, 2.5, 'x']})");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, Value(Dictionary{{"a", Value(Array{Value(1), Value(2.5), Value("x")})}}));
    auto nothing = evaluate("undefined");
    ASSERT_TRUE(nothing.ok());
    // undefined evaluates to an empty optional, not to an error.
    EXPECT_EQ(*nothing, std::nullopt);
    EXPECT_FALSE(evaluate("throw new Error('boom')").ok());
    // A script that does not parse fails the same way a thrown exception does.
    EXPECT_FALSE(evaluate("tralivoTranslate(`unterminated").ok());
}

// Each text goes into all twelve arguments of a translation call; the page
// gives back what it received.
TEST_F(WebViewTest, HostileTextsReachThePageUnchanged) {
    // The NUL case is built with an explicit length of 8 so the byte after "nul" is not cut off.
    const std::vector<std::string> texts = {
        "`", "``", "\\", "\\\\", "trailing \\", "\\`", "${", "${alert(1)}", "$ {x}", "\\${x}", "$", "$$", "a$",
        "${`}`}", "`); window.hacked = true; (`", "\\u0041", "\\x41", "\\n", "\\", "$\\{", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "line\nfeed", "carriage\rreturn", "crlf\r\n", std::string("nul\0byte", 8), "tab\there",
        "'single' \"double\"", "</script><script>alert(1)</script>", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8F", "r\xC3\xAD" "os", "", "\x7F\x01",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::vector<std::string> args(12, text);
        // The call built from twelve copies of the text must itself evaluate without error before
        // its arguments are read back.
        auto result = evaluate(templateLiteralCall("tralivoTranslate", args));
        ASSERT_TRUE(result.ok()) << result.error().message;
        // lastCall() returns the page's record of its latest call as JSON.
        auto back = evaluate("JSON.parse(lastCall()).args");
        ASSERT_TRUE(back.ok());
        Array expected(12, Value(text));
        EXPECT_EQ(*back, Value(expected));
    }
    // The text "`); window.hacked = true; (`" must have stayed text, so window.hacked is never
    // set.
    auto hacked = evaluate("window.hacked === true");
    ASSERT_TRUE(hacked.ok());
    EXPECT_EQ(*hacked, Value(false));
}

TEST_F(WebViewTest, FileRequestsGetTheChosenFilesOrACancel) {
    std::string chosen = std::string(TRALIVO_WEBVIEW_FIXTURE_DIR) + "/page.html";
    // The delegate answers with a file URL; the page sees only the base name.
    recorder_.filesToChoose = std::vector<std::string>{"file://" + chosen};
    // onchange stores the chosen file's name, so the wait below sees the answer land in the page.
    ASSERT_TRUE(evaluate("window.picked = null; var input = document.getElementById('file');"
                         "input.onchange = function () { window.picked = input.files[0].name; };"
                         "input.click(); 0").ok());
    ASSERT_TRUE(spinUntil([&] {
        auto picked = evaluate("window.picked");
        return picked.ok() && *picked == std::optional<Value>(Value("page.html"));
    }));
    EXPECT_EQ(recorder_.fileRequests, 1);

    // A cancel leaves the choice as it was.
    recorder_.filesToChoose.reset();
    ASSERT_TRUE(evaluate("document.getElementById('file').click(); 0").ok());
    // Waits until the second request has been answered with a cancel.
    ASSERT_TRUE(spinUntil([&] { return recorder_.fileRequests == 2; }));
    auto count = evaluate("document.getElementById('file').files.length");
    ASSERT_TRUE(count.ok());
    // Still one file: the cancel kept the earlier choice.
    EXPECT_EQ(*count, std::optional<Value>(Value(1)));
}

}  // namespace
}  // namespace tralivo

// The popup's page in a real WebKitGTK web view, as the agent hosts it: the
// bridge script at document end, the "tralivoContext" message handler, the
// calls evaluated with their arguments in template literals. A stub service
// on loopback answers the page's requests and records them.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/ChildProcess.h"
#include "tests/integration/HostedPage.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::HostedWebPage;
using testing::jsCall;
using testing::LoopbackServer;
using testing::spinUntil;
using testing::templateLiteral;

// ------------------------------------------------------------ stub service

struct StubRequest {
    // HTTP method as libsoup reports it; OPTIONS preflights never reach this struct because handle
    // answers them before recording anything.
    std::string method;
    std::string path;
    std::map<std::string, std::string> fields;  // form body
    // Left empty when the request has no such header; the key test expects the /languages request
    // to carry the key here, while /translate carries it in the form field api_key.
    std::string keyHeader;                       // X-Tralivo-Key
    // Empty when the request has no Origin header.
    std::string origin;
};

// What answer returns for one request; tests build these inline as {status, body} or {status,
// body, hold}.
struct StubReply {
    int status = 200;
    json body = json::object();
    // A held reply's own status and body are never sent: handle parks the message, and releaseHeld
    // later answers it with the reply passed to it.
    bool hold = false;  // answer only when released
};

// Records every request except preflights in arrival order, asks answer for a reply, and either
// responds at once or parks the message paused until releaseHeld.
class StubService {
public:
    // Three languages; "translates" by prefixing the target; says English.
    static StubReply usual(const StubRequest& r) {
        // Default answers: /languages lists three languages, English with targets es and fr.
        // /translate echoes q behind the target, so target "es" with q "Quiet rivers" gives "[es]
        // Quiet rivers", and it always reports English at confidence 90.
        if (r.path == "/languages")
            return {200, json::parse(R"([{"code":"en","name":"English","targets":["es","fr"]},
                                         {"code":"es","name":"Spanish","targets":["en"]},
                                         {"code":"fr","name":"French","targets":["en"]}])")};
        if (r.path == "/translate") {
            // A missing q counts as empty, giving "[es] " for target es; target is read with at,
            // so the page is expected to send it.
            auto q = r.fields.count("q") ? r.fields.at("q") : "";
            return {200, {{"translatedText", "[" + r.fields.at("target") + "] " + q},
                          {"detectedLanguage", {{"language", "en"}, {"confidence", 90}}}}};
        }
        // Any other path, such as /v2/check or /detect, gets a 404 unless a test replaces answer.
        return {404, {{"error", "Not found"}}};
    }
    // Tests swap this mid-test; handle calls it once per recorded request, so a swap only affects
    // requests that arrive afterwards.
    std::function<StubReply(const StubRequest&)> answer = usual;
    // Never cleared during a test, so tests take a size before acting and wait for it to grow.
    std::vector<StubRequest> requests;

    // The destructor body runs before server_ is destroyed, so parked messages are answered with
    // the default 503 while the server still exists.
    ~StubService() { releaseHeld(); }

    std::string url() const { return server_.url(); }

    // Returns copies, so a test's fields["q"] on the result cannot insert keys into the recorded
    // requests.
    std::vector<StubRequest> to(const std::string& path) const {
        std::vector<StubRequest> out;
        for (const auto& r : requests)
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Sets the response before unpausing, so each message resumes with its body ready; the unref
    // balances the g_object_ref taken in handle. Example: the time-out case is released here with
    // 503 {"error":"gone"} after the page has already given up.
    void releaseHeld(StubReply reply = {503, {{"error", "gone"}}}) {
        for (SoupServerMessage* message : held_) {
            respond(message, reply);
            soup_server_message_unpause(message);
            g_object_unref(message);
        }
        held_.clear();
    }
    size_t heldCount() const { return held_.size(); }

private:
    // Every reply goes through allowPages first, including the 204 preflight and released held
    // messages.
    static void respond(SoupServerMessage* message, const StubReply& reply) {
        LoopbackServer::allowPages(message);
        std::string body = reply.body.dump();
        soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
        // SOUP_MEMORY_COPY makes libsoup copy the bytes, so the local body string may go out of
        // scope right after this call.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
    }

    void handle(SoupServerMessage* message, const char* path) {
        std::string method = soup_server_message_get_method(message);
        // Preflights are answered 204 without being recorded or passed to answer, so they never
        // show up in request counts.
        if (method == "OPTIONS") {
            respond(message, {204, json::object()});
            return;
        }
        StubRequest request{method, path, {}, "", ""};
        SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
        if (const char* key = soup_message_headers_get_one(in, "X-Tralivo-Key")) request.keyHeader = key;
        if (const char* origin = soup_message_headers_get_one(in, "Origin")) request.origin = origin;
        // Both the translate form and the spelling-check form end up here as key/value fields.
        request.fields = LoopbackServer::formFields(LoopbackServer::body(message));
        // Recorded before answer runs, so waits on requests see the request even when its reply is
        // held.
        requests.push_back(request);
        StubReply reply = answer(request);
        // Pausing keeps libsoup from sending anything, and the extra reference keeps the message
        // alive after this handler returns until releaseHeld unrefs it.
        if (reply.hold) {
            soup_server_message_pause(message);
            held_.push_back(static_cast<SoupServerMessage*>(g_object_ref(message)));
            return;
        }
        respond(message, reply);
    }

    std::vector<SoupServerMessage*> held_;
    // Declared last, so it is initialised after held_, requests and answer, which the handler it
    // captures through this relies on.
    LoopbackServer server_{[this](SoupServerMessage* message, const char* path) { handle(message, path); }};
};

// ----------------------------------------------------------- hosted page

class HostedPage : public HostedWebPage {
public:
    // Without the handler the page runs as it does outside the agent.
    HostedPage(WebKitWebContext* context, const json& config, const std::string& query = "", bool withBridge = true)
        : HostedWebPage(context, {std::string("file://") + TRALIVO_PAGE_DIR + "/index.html" + query,
                                  "window.tralivoConfig = " + config.dump() + ";",
                                  "    window.postMessage = function(props) { "
                                  "window.webkit.messageHandlers.tralivoContext.postMessage(props) }\n"
                                  "    window.HostReady = true",
                                  withBridge, 450, 400, /*transparent=*/true}) {}

    bool settles(const std::function<bool()>& done) { return spinUntil(done); }

    // popupKind "0" opens the translation view and "1" the writer in these tests; an empty
    // language leaves the writer to ask the service via /detect.
    void translate(const std::string& text, bool reading = true, const std::string& popupKind = "0",
                   const std::string& language = "", const std::string& sentence = "",
                   const std::string& pageUrl = "", const std::string& label = "Mousepad") {
        // The text and the label are each passed twice. The trailing "; 0" makes the evaluated
        // script's value the number 0 rather than whatever the call returns; every action-only
        // eval in this file ends the same way.
        eval(jsCall("tralivoTranslate", {text, reading ? "true" : "false", label, "false", text, sentence, pageUrl,
                                         "Window", "Mousepad", label, language, popupKind}) + "; 0");
    }
};

class PopupPage : public ::testing::Test {
protected:
    // A missing display fails the whole suite here, once, instead of in every page.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // A fresh stub per test, so requests start empty and answer starts as usual.
    StubService service;
    // Storage shared by the pages of one test, and by no other test.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // Runs after each test body, so the pages it opened are already destroyed.
    ~PopupPage() override { g_object_unref(context); }

    // update lets extra replace these defaults: the "down" page swaps the base URL, and the
    // real-service test blanks the key.
    json config(json extra = json::object()) {
        json c = {{"translationServiceBaseURL", service.url()}, {"serviceKey", "k3y-not-for-files"}};
        c.update(extra);
        return c;
    }

    // Waits for the documentReady command posted through the bridge before handing the page to the
    // test.
    std::unique_ptr<HostedPage> open(json extra = json::object(), const std::string& query = "") {
        auto page = std::make_unique<HostedPage>(context, config(extra), query);
        EXPECT_TRUE(page->waitFor("documentReady"));
        return page;
    }
};

// ------------------------------------------------------------------ tests

TEST_F(PopupPage, HostileTextsAndRepliesAreShownAsTextAndSentUnchanged) {
    // Each text stresses a different path: HTML markup, template-literal syntax and backslashes
    // inside the evaluated call, U+2028/U+2029 and tabs, characters spanning several code units
    // with direction marks, and entities that must stay literal.
    const std::vector<std::string> texts = {
        "<img src=x onerror=\"window.pwned=1\">",
        "</p><script>window.pwned=1</script><b>bold</b>",
        "`${window.pwned=1}` and \\${x} and \\` and a trailing backslash \\",
        "line one\nline two\u2028separator\u2029paragraph\ttab",
        "family 👩‍👩‍👧 and right-to-left \u200Fעברית\u200F, combining e\u0301",
        "quotes ' \" and &amp; &lt;b&gt;",
    };
    auto page = open();
    // Set after open, so only translations matter; the reply prepends its own markup, making both
    // directions hostile.
    service.answer = [](const StubRequest& r) -> StubReply {
        if (r.path != "/translate") return {404, {{"error", "no"}}};
        return {200, {{"translatedText", "<img src=y onerror=\"window.pwned=2\">" + r.fields.at("q")}}};
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Requests accumulate across iterations, so each one waits for one more /translate than
        // before.
        size_t before = service.to("/translate").size();
        // The sentence and page address carry the text as well, so those lines of the card are
        // exercised too.
        page->translate(text, true, "0", "", "Before " + text + " after.", "https://example.com/?q=<b>" + text);
        ASSERT_TRUE(page->settles([&] { return service.to("/translate").size() > before; }));
        EXPECT_EQ(service.to("/translate").back().fields["q"], text);
        std::string expected = "<img src=y onerror=\"window.pwned=2\">" + text;
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == expected; }));
        EXPECT_EQ(page->text("originalText"), text);
        EXPECT_EQ(page->text("sourceLabel"), "Mousepad");
        EXPECT_NE(page->text("pageAddress").find(text), std::string::npos);
        // A count of zero means neither the sent text nor the reply became elements inside the
        // card.
        EXPECT_EQ(page->eval("document.querySelectorAll('#card img, #card script, #card b').length"), json(0));
        // Neither the markup nor the reply's onerror value may have run.
        EXPECT_EQ(page->eval("window.pwned === undefined"), json(true));
    }
}

TEST_F(PopupPage, ControlsPostTheCommandsTheAgentAnswers) {
    auto page = open();
    // Not reading, so the replace button is offered; the end of the test checks the reading case.
    page->translate("Quiet rivers", /*reading=*/false);
    // On failure the message shows the page's language and error text to explain an unexpected
    // target or result.
    ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[es] Quiet rivers"; }))
        << page->text("translationText") << " / " << page->eval("navigator.language") << " / " << page->text("translateErrorText");
    ASSERT_TRUE(page->visible("replaceButton"));

    page->click("replaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    // The replaceText command names window functions for success and error, which the agent calls
    // back.
    json replace = page->last("replaceText");
    EXPECT_EQ(replace["data"], json({{"text", "[es] Quiet rivers"}}));
    for (const char* callback : {"success", "error"}) {
        ASSERT_TRUE(replace[callback].is_string());
        // dump() of a JSON string yields a quoted literal, which is used here as a property name.
        EXPECT_EQ(page->eval("typeof window[" + replace[callback].dump() + "]"), json("function"));
    }
    // Calling the error callback must make the status line mention the clipboard.
    page->eval("window[" + replace["error"].dump() + "](); 0");
    EXPECT_NE(page->text("translateStatus").find("clipboard"), std::string::npos);

    page->click("openAppButton");
    ASSERT_TRUE(page->waitFor("openApp"));
    // Open-app sends the original text, not the translation.
    EXPECT_EQ(page->last("openApp")["data"]["text"], "Quiet rivers");

    struct Control {
        const char* id;
        const char* message;
    };
    // Each click must raise its command's count by one, so an earlier message of the same kind
    // cannot satisfy the wait.
    for (Control c : {Control{"closeButton", "closeWindow"}, Control{"settingsButton", "openSettings"},
                      Control{"feedbackButton", "openFeedback"}, Control{"quitButton", "quitTralivo"}}) {
        SCOPED_TRACE(c.id);
        size_t before = page->count(c.message);
        page->click(c.id);
        EXPECT_TRUE(page->waitFor(c.message, before + 1));
    }

    // "Not now": each period is one disable mode as the agent maps them.
    for (int mode : {2, 1, 3, 4}) {
        page->click("notNowButton");
        page->eval("document.querySelector('#notNowMenu [data-mode=\"" + std::to_string(mode) + "\"]').click(); 0");
        ASSERT_TRUE(page->settles([&] { return page->last("disableQuickSearch")["data"] == json({{"mode", mode}}); }));
    }

    // Escape first closes an open menu, then the popup.
    page->click("notNowButton");
    // Counted while the menu is open, to prove the first Escape sends no closeWindow.
    size_t closes = page->count("closeWindow");
    const std::string escape = "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); 0";
    page->eval(escape);
    EXPECT_FALSE(page->visible("notNowMenu"));
    EXPECT_EQ(page->count("closeWindow"), closes);
    page->eval(escape);
    EXPECT_TRUE(page->waitFor("closeWindow", closes + 1));


    // Every command carries a string "message"; "data", where present, is an object.
    for (const json& m : page->posted) {
        EXPECT_TRUE(m["message"].is_string()) << m;
        if (m.contains("data")) {
            EXPECT_TRUE(m["data"].is_object()) << m;
        }
    }

    // Text the user reads cannot be replaced.
    page->translate("Quiet rivers", /*reading=*/true);
    EXPECT_FALSE(page->visible("replaceButton"));
}

TEST_F(PopupPage, ColoursFollowTheDesktopUnlessTheHostNamesAScheme) {
    struct Case {
        bool desktopDark;
        const char* hostScheme;
        bool dark;
    };
    GtkSettings* gtk = gtk_settings_get_default();
    // An empty host scheme follows the desktop; a named one overrides it in either direction.
    for (Case c : {Case{false, "", false}, Case{true, "", true}, Case{true, "light", false}, Case{false, "dark", true}}) {
        SCOPED_TRACE(std::string(c.desktopDark ? "dark desktop, host says " : "light desktop, host says ") + c.hostScheme);
        g_object_set(gtk, "gtk-application-prefer-dark-theme", c.desktopDark, nullptr);
        // Each case opens a new page after setting the desktop preference.
        auto page = open({{"colorScheme", c.hostScheme}});
        json background = page->eval("getComputedStyle(document.getElementById('card')).backgroundColor");
        EXPECT_EQ(background, json(c.dark ? "rgb(31, 35, 43)" : "rgb(255, 255, 255)"));
        // The host may change it later.
        page->eval("tralivoTheme('dark'); 0");
        EXPECT_EQ(page->eval("getComputedStyle(document.getElementById('card')).backgroundColor"), json("rgb(31, 35, 43)"));
    }
    g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// The page asks for the height its content needs, less than the window it
// has when the text is short, more when it is long.
TEST_F(PopupPage, AsksForTheHeightOfItsContent) {
    auto page = open();
    // Translates, waits until the text is shown, lets one frame pass, then reads the height from
    // the most recent setHeight command.
    auto asked = [&](const std::string& text) {
        page->translate(text);
        EXPECT_TRUE(page->settles([&] { return page->text("translationText").find(text) != std::string::npos; }));
        page->nextFrame();  // the page measures on the next frame
        return page->last("setHeight")["data"]["height"].get<double>();
    };
    double shortText = asked("Quiet rivers");
    // 400 is the height HostedPage gives the window.
    EXPECT_GT(shortText, 150);
    EXPECT_LT(shortText, 400);  // the window the test gives it
    std::string longText;
    // Twelve lines of about 46 characters each, enough to need over 100 more pixels than the short
    // text.
    for (int i = 0; i < 12; ++i) longText += "Quiet rivers carry ancient stones to the sea.\n";
    EXPECT_GT(asked(longText), shortText + 100);
    // The request shrinks again when short text follows long text.
    EXPECT_LT(asked("Quiet rivers"), 400);
}

TEST_F(PopupPage, ServiceFailuresAreSaidInPlainWordsWithWhatToDo) {
    struct Case {
        const char* name;
        StubReply reply;
        const char* expected;
    };
    // Each status and service error maps to a phrase; the time-out case holds the reply so only
    // the page's own timer ends it.
    const std::vector<Case> cases = {
        {"no pair", {400, {{"error", "No translation from en to de is installed"}}}, "cannot translate"},
        {"busy", {429, {{"error", "Too many requests in progress"}}}, "busy"},
        {"refused", {403, {{"error", "Origin not allowed"}}}, "refused"},
        {"time-out", {200, json::object(), true}, "took too long"},
        {"server fault", {500, {{"error", "Translation failed"}}}, "went wrong"},
    };
    // 300 ms keeps the held case short.
    auto page = open({{"requestTimeoutMs", 300}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the case by reference; cases lives until the test ends, past every request made
        // here.
        service.answer = [&](const StubRequest& r) -> StubReply {
            if (r.path == "/translate") return c.reply;
            return {404, {{"error", "no"}}};
        };
        page->translate("Quiet rivers");
        ASSERT_TRUE(page->settles([&] { return page->visible("translateError"); }));
        EXPECT_NE(page->text("translateErrorText").find(c.expected), std::string::npos) << page->text("translateErrorText");
        EXPECT_TRUE(page->visible("retryButton"));
        EXPECT_EQ(page->eval("document.getElementById('copyButton').disabled"), json(true));
        // Answers the parked time-out request after the page gave up; for the other cases nothing
        // is held.
        service.releaseHeld();
    }

    // Nobody listening: the service is down.
    auto down = open({{"translationServiceBaseURL", "http://127.0.0.1:9"}});
    down->translate("Quiet rivers");
    ASSERT_TRUE(down->settles([&] { return down->visible("translateError"); }));
    EXPECT_NE(down->text("translateErrorText").find("not answering"), std::string::npos);

    // Retry after the service is back gives the translation.
    service.answer = StubService::usual;
    page->click("retryButton");
    EXPECT_TRUE(page->settles([&] { return page->text("translationText") == "[es] Quiet rivers"; }));
    EXPECT_FALSE(page->visible("translateError"));
}

TEST_F(PopupPage, TheSuiteKeyGoesToTheLocalServiceOnlyAndIsNeverStored) {
    auto page = open();
    page->translate("Quiet rivers");
    // Both kinds of request are needed because the key travels differently in each.
    ASSERT_TRUE(page->settles([&] { return !service.to("/translate").empty() && !service.to("/languages").empty(); }));
    EXPECT_EQ(service.to("/translate")[0].fields["api_key"], "k3y-not-for-files");
    EXPECT_EQ(service.to("/languages")[0].keyHeader, "k3y-not-for-files");

    struct Address {
        const char* url;
        bool local;
    };
    // Loopback addresses and localhost count as local; hosts that merely start with those names,
    // remote names and private-network addresses get an empty key.
    for (Address a : {Address{"http://127.0.0.1:5755", true}, Address{"http://localhost:8080", true},
                      Address{"http://[::1]:5755", true}, Address{"https://translate.example.com", false},
                      Address{"http://127.0.0.1.example.com", false}, Address{"http://localhost.example.com:80", false},
                      Address{"http://10.0.0.2:5000", false}}) {
        SCOPED_TRACE(a.url);
        EXPECT_EQ(page->eval(std::string("TralivoPage.serviceKey('") + a.url + "')"),
                  json(a.local ? "k3y-not-for-files" : ""));
    }

    // Changing the target stores it through the agent and in localStorage, which must not hold the
    // key.
    page->eval("document.getElementById('targetSelect').value = 'fr';"
               "document.getElementById('targetSelect').dispatchEvent(new Event('change')); 0");
    ASSERT_TRUE(page->waitFor("getQsStorageItem"));
    EXPECT_EQ(page->eval("JSON.stringify(Object.assign({}, localStorage)).includes('k3y')"), json(false));
    EXPECT_EQ(page->eval("JSON.stringify(Object.assign({}, localStorage)).includes('fr')"), json(true));
}

TEST_F(PopupPage, TargetIsRememberedAndSwapTranslatesTheTranslationBack) {
    {
        auto page = open();
        page->translate("Quiet rivers");
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[es] Quiet rivers"; }));
        // The stub reports English as the detected language.
        EXPECT_NE(page->text("sourceLanguage").find("English"), std::string::npos);
        page->eval("document.getElementById('targetSelect').value = 'fr';"
                   "document.getElementById('targetSelect').dispatchEvent(new Event('change')); 0");
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[fr] Quiet rivers"; }));
        EXPECT_EQ(page->last("getQsStorageItem")["data"], json({{"targetLanguage", "fr"}}));

        // Swap makes the translation the new original, with source fr and target en, so "[fr]
        // Quiet rivers" becomes "[en] [fr] Quiet rivers".
        page->click("swapButton");
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[en] [fr] Quiet rivers"; }));
        EXPECT_EQ(service.to("/translate").back().fields["source"], "fr");
        EXPECT_EQ(page->text("originalText"), "[fr] Quiet rivers");
    }
    // A new page remembers English; a text already in English goes into the
    // language chosen before it.
    auto again = open();
    size_t before = service.to("/translate").size();
    again->translate("Stones");
    ASSERT_TRUE(again->settles([&] { return again->text("translationText") == "[fr] Stones"; }));
    // The first request goes to the remembered English; the stub says the text is English, so the
    // page translates again into French, which is what is shown.
    EXPECT_EQ(service.to("/translate")[before].fields["target"], "en");
}

TEST_F(PopupPage, WriterAppliesSuggestionsAtUtf16OffsetsAndReplacesTheCorrectedText) {
    // "😀" is two UTF-16 code units: offsets count them as the service does.
    const std::string text = "Smile 😀 teh cat sat on thhe mat";
    service.answer = [](const StubRequest& r) -> StubReply {
        if (r.path == "/detect") return {200, json::parse(R"([{"language":"en","confidence":90}])")};
        if (r.path != "/v2/check") return {404, {{"error", "no"}}};
        return {200, json::parse(R"({"matches":[
            {"message":"Possible spelling mistake found.","offset":9,"length":3,"replacements":[{"value":"the"},{"value":"teeth"}]},
            {"message":"Possible spelling mistake found.","offset":24,"length":4,"replacements":[{"value":"the"}]},
            {"message":"out of range","offset":90,"length":3,"replacements":[{"value":"x"}]}]})")};
    };
    auto page = open();
    page->translate(text, /*reading=*/false, "1", "en");
    ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(2); }));
    // The agent's "en" is sent to the checker as "en-US".
    EXPECT_EQ(service.to("/v2/check")[0].fields["language"], "en-US");
    EXPECT_EQ(service.to("/v2/check")[0].fields["text"], text);
    EXPECT_EQ(page->eval("Array.from(document.querySelectorAll('#checkedText .mistake')).map(e => e.textContent)"),
              json({"teh", "thhe"}));

    // The second mistake first: nothing before it moves.
    page->eval("document.querySelectorAll('#matches li')[1].querySelector('.suggestion').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teh cat sat on the mat");
    // The remaining entry is now first; its second suggestion is "teeth".
    page->eval("document.querySelector('#matches li .suggestion:nth-child(2)').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teeth cat sat on the mat");
    // Applied suggestions leave the list.
    EXPECT_EQ(page->eval("document.querySelectorAll('#matches li').length"), json(0));

    page->click("writerReplaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    EXPECT_EQ(page->last("replaceText")["data"]["text"], "Smile 😀 teeth cat sat on the mat");

    // Shifted offsets: fixing an earlier mistake with a longer word moves the later one.
    page->translate(text, false, "1", "en");
    ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(2); }));
    // After this click the "thhe" entry becomes the first item, which the next line targets.
    page->eval("document.querySelector('#matches li .suggestion:nth-child(2)').click(); 0");  // teh → teeth
    page->eval("document.querySelector('#matches li .suggestion').click(); 0");               // thhe → the
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teeth cat sat on the mat");

    // No language from the agent: the service names it.
    size_t detects = service.to("/detect").size();
    // An empty language makes the page ask /detect first; two earlier checks plus this one make
    // three.
    page->translate("Les rivieres calmes portent des pierres", false, "1", "");
    ASSERT_TRUE(page->settles([&] { return service.to("/detect").size() > detects; }));
    EXPECT_TRUE(page->settles([&] { return service.to("/v2/check").size() == 3; }));
}

TEST_F(PopupPage, SettingsSwitchesAreWrittenThroughTheAgent) {
    auto page = open();
    // Title, site, two flags and the stored switches as a JSON string; double-click is off, so its
    // source menu is disabled.
    page->eval(jsCall("tralivoSettings", {"Mozilla Firefox – example.com", "example.com", "true", "false",
                                          R"({"isQuickSearchEnabled":1,"quickSearch":"reading","isDoubleClickEnabled":0,"doubleClick":"writing"})"}) +
               "; 0");
    ASSERT_TRUE(page->visible("settingsScreen"));
    EXPECT_EQ(page->eval("document.getElementById('iconSwitch').checked"), json(true));
    EXPECT_EQ(page->eval("document.getElementById('iconSource').value"), json("reading"));
    EXPECT_EQ(page->eval("document.getElementById('doubleClickSource').disabled"), json(true));
    EXPECT_NE(page->text("settingsFor").find("example.com"), std::string::npos);

    // Turning double-click on sends the full settings with isDoubleClickEnabled now 1; the page
    // posts notifySettingsUpdated and settingsUpdated as separate commands.
    page->click("doubleClickSwitch");
    ASSERT_TRUE(page->waitFor("notifySettingsUpdated"));
    EXPECT_EQ(page->last("settingsUpdated")["data"],
              json({{"quickSearch", "reading"}, {"doubleClick", "writing"}, {"isQuickSearchEnabled", 1},
                    {"isDoubleClickEnabled", 1}}));

    // Mode 0 is offered only by the pause buttons on the settings screen.
    page->eval("document.querySelector('#pauseButtons [data-mode=\"0\"]').click(); 0");
    EXPECT_TRUE(page->settles([&] { return page->last("disableQuickSearch")["data"] == json({{"mode", 0}}); }));
}

TEST_F(PopupPage, CleanForgetsTheTextAndDropsALateAnswer) {
    // Every translation is parked, so one is still in flight when tralivoClean runs.
    service.answer = [](const StubRequest& r) -> StubReply {
        if (r.path == "/translate") return {200, json::object(), true};
        return {404, {{"error", "no"}}};
    };
    auto page = open();
    page->translate("Quiet rivers");
    ASSERT_TRUE(page->settles([&] { return service.heldCount() == 1; }));
    // Snapshot of the counter; it changes once clean gives up the pending request.
    json finished = page->eval("TralivoPage.requestsFinished()");
    page->eval("tralivoClean(); 0");
    // The request in flight is given up at once; its answer finds nobody.
    ASSERT_TRUE(page->settles([&] { return page->eval("TralivoPage.requestsFinished()") != finished; }));
    // The late answer arrives only after the page dropped its request, and must not fill the empty
    // screen.
    service.releaseHeld({200, {{"translatedText", "late"}}});
    EXPECT_TRUE(page->visible("emptyScreen"));
    EXPECT_EQ(page->text("originalText"), "");
    EXPECT_EQ(page->text("translationText"), "");
}

TEST_F(PopupPage, OutsideTheAgentThePageShowsASampleAndListsItsCommands) {
    // Without the bridge the page posts nothing to the handler; ?screen=writer opens the writer
    // screen with its sample.
    HostedPage page(context, config(), "?screen=writer", /*withBridge=*/false);
    ASSERT_TRUE(page.settles([&] { return page.visible("devBanner") && page.visible("writerScreen"); }));
    // The sample text is checked against the stub even outside the agent.
    ASSERT_TRUE(page.settles([&] { return !service.to("/v2/check").empty(); }));
    page.click("closeButton");
    EXPECT_NE(page.text("devLog").find("\"closeWindow\""), std::string::npos);
    // The close command is only logged on the page.
    EXPECT_TRUE(page.posted.empty());
}

// The page with the real service: the translation and the spelling.
TEST_F(PopupPage, WithTheRealService) {
    // WebKitGTK gives pages loaded from files the origin "file://".
    ChildProcess program({TRALIVO_SERVICE_PROGRAM, "--port", "0", "--allow-origin", "file://"});
    std::string base;
    // Reads lines until one holds a loopback URL and cuts it at the next space; with no space,
    // find returns npos and substr takes the rest of the line.
    while (auto line = program.stdoutLine()) {
        if (auto at = line->find("http://127.0.0.1:"); at != std::string::npos) {
            base = line->substr(at, line->find(' ', at) - at);
            break;
        }
    }
    ASSERT_FALSE(base.empty());
    // An empty key is used for the real service.
    auto page = open({{"translationServiceBaseURL", base}, {"serviceKey", ""}});
    // Written straight into storage, so the page starts with Spanish as the target.
    page->eval("localStorage.setItem('tralivo.targetLanguage', 'es'); 0");
    page->translate("rivers", false, "0", "", "Quiet rivers carry ancient stones.");
    // One word alone is recognised through its sentence.
    ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "Ríos" || page->visible("translateError"); }))
        << page->text("translationText") << "|" << page->text("sourceLanguage") << "|" << page->text("translateErrorText");
    EXPECT_EQ(page->text("translationText"), "Ríos") << page->text("translateErrorText");

    // "rivrrs" is the one misspelling the real checker should report.
    page->translate("Quiet rivrrs carry ancient stones.", false, "1", "en");
    ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(1); }))
        << page->text("writerErrorText") << page->text("writerSummary");
    page->eval("document.querySelector('#matches .suggestion').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Quiet rivers carry ancient stones.");
    // The service must exit with status 0 on SIGTERM.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// Pictures for the documentation: TRALIVO_PAGE_SCREENSHOTS=folder.
TEST_F(PopupPage, Screenshots) {
    // Skipped unless the variable names a folder for the pictures.
    const char* folder = std::getenv("TRALIVO_PAGE_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "set TRALIVO_PAGE_SCREENSHOTS to a folder to take them";
    // Fixed replies for translation and spelling; anything else falls back to usual, so /languages
    // still answers.
    auto pictures = [](const StubRequest& r) -> StubReply {
        if (r.path == "/translate")
            return {200, {{"translatedText", "Ríos tranquilos llevan piedras antiguas."},
                          {"detectedLanguage", {{"language", "en"}, {"confidence", 92}}}}};
        if (r.path == "/v2/check")
            return {200, json::parse(R"({"matches":[{"message":"Possible spelling mistake found.","offset":6,"length":6,
                     "replacements":[{"value":"rivers"},{"value":"river"},{"value":"rover"}]}]})")};
        return StubService::usual(r);
    };
    // answer is reset on each pass because the error step below replaces it.
    for (std::string scheme : {"light", "dark"}) {
        std::string prefix = std::string(folder) + "/popup-";
        service.answer = pictures;
        auto page = open({{"colorScheme", scheme}});
        page->translate("rivers", false, "0", "", "Quiet rivers carry ancient stones.", "https://example.com/rivers");
        ASSERT_TRUE(page->settles([&] { return page->text("translationText").find("Ríos") == 0; }));
        EXPECT_TRUE(page->screenshot(prefix + "translation-" + scheme + ".png"));
        page->translate("Quiet rivrrs carry ancient stones.", false, "1", "en");
        ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(1); }));
        EXPECT_TRUE(page->screenshot(prefix + "writer-" + scheme + ".png"));
        // Called with four arguments only, without the JSON string of stored switches.
        page->eval(jsCall("tralivoSettings", {"Mousepad", "Mousepad", "false", "false"}) + "; 0");
        EXPECT_TRUE(page->screenshot(prefix + "settings-" + scheme + ".png"));
        // Every request now fails with 400, so the last picture shows the error screen.
        service.answer = [](const StubRequest&) -> StubReply {
            return {400, {{"error", "No translation from en to de is installed"}}};
        };
        page->translate("Quiet rivers", true, "0");
        ASSERT_TRUE(page->settles([&] { return page->visible("translateError"); }));
        EXPECT_TRUE(page->screenshot(prefix + "error-" + scheme + ".png"));
    }
}

}  // namespace
}  // namespace tralivo

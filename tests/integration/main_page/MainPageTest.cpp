// The main window's page in a real WebKitGTK web view, as the tralivo program
// hosts it: the bridge script at document end, the "tralivoContext" message
// handler, calls evaluated with their arguments in template literals. A stub
// service on loopback answers the page's requests.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
    std::string path;
    std::map<std::string, std::string> fields;  // form body
    std::string body;                            // as sent
};

// Records every request other than a preflight and replies through the replaceable answer
// function, so a test can change the replies mid-run and then count what the page sent by path.
class StubService {
public:
    // English, Spanish, French; "translates" by prefixing the target; the
    // spelling check flags "teh".
    static std::pair<int, json> usual(const StubRequest& r) {
        // Each language lists the targets it may be translated into; only English has two.
        if (r.path == "/languages")
            return {200, json::parse(R"([{"code":"en","name":"English","targets":["es","fr"]},
                                         {"code":"es","name":"Spanish","targets":["en"]},
                                         {"code":"fr","name":"French","targets":["en"]}])")};
        // A field the form lacked reads as an empty string, so the replies below still build when
        // the page leaves a field out.
        auto field = [&](const char* name) { return r.fields.count(name) ? r.fields.at(name) : std::string(); };
        if (r.path == "/detect") return {200, json::array({{{"language", "en"}, {"confidence", 90}}})};
        // Echoes the text behind its target: target "es" and q "Hello" give "[es] Hello". Tests
        // derive their expected results from this form.
        if (r.path == "/translate") return {200, {{"translatedText", "[" + field("target") + "] " + field("q")}}};
        if (r.path == "/v2/check") {
            json matches = json::array();
            std::string text = field("text");
            for (size_t at = text.find("teh"); at != std::string::npos; at = text.find("teh", at + 1))
                matches.push_back({{"offset", at}, {"length", 3}, {"message", "Possible spelling mistake found."},
                                   {"replacements", json::array({{{"value", "the"}}, {{"value", "tech"}}})}});
            return {200, {{"matches", matches}}};
        }
        // Any other path is answered 404, which the document test relies on when the page calls an
        // endpoint the stub lacks.
        return {404, {{"error", "Not found"}}};
    }
    // Defaults to usual; replacements installed by tests usually hand the paths they do not handle
    // back to usual.
    std::function<std::pair<int, json>(const StubRequest&)> answer = usual;
    // Kept in arrival order; tests clear it between cases so counts and back() refer to one case
    // only.
    std::vector<StubRequest> requests;

    std::string url() const { return server_.url(); }
    // Counts requests by exact path, so "/translate" and "/translate_file" are counted apart.
    size_t count(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : requests) n += r.path == path;
        return n;
    }

private:
    void handle(SoupServerMessage* message, const char* path) {
        // Applied before the OPTIONS branch, so preflight replies get the same treatment as real
        // requests.
        LoopbackServer::allowPages(message);
        // Preflights get an empty 204 and are not recorded, so request counts cover only the calls
        // the page really made.
        if (std::string(soup_server_message_get_method(message)) == "OPTIONS") {
            soup_server_message_set_status(message, 204, nullptr);
            return;
        }
        // The raw body is kept beside the parsed form fields because multipart uploads are checked
        // by searching the raw text.
        StubRequest request{path, {}, LoopbackServer::body(message)};
        request.fields = LoopbackServer::formFields(request.body);
        requests.push_back(request);
        auto [status, reply] = answer(request);
        std::string text = reply.dump();
        soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
        // SOUP_MEMORY_COPY makes libsoup take its own copy, which is needed because text is
        // destroyed when handle returns.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
    }

    // Declared after answer and requests, so both are constructed before the server can call
    // handle.
    LoopbackServer server_{[this](SoupServerMessage* message, const char* path) { handle(message, path); }};
};

// ----------------------------------------------------------- hosted page

class HostedPage : public HostedWebPage {
public:
    // Without the handler the page runs as it does opened in a browser.
    HostedPage(WebKitWebContext* context, bool withBridge = true)
        : HostedWebPage(context, {std::string("file://") + TRALIVO_MAIN_PAGE_DIR + "/index.html", "",
                                  "    window.postMessage = function(props) { "
                                  "window.webkit.messageHandlers.tralivoContext.postMessage(props) };\n"
                                  "    window.HostReady = true;window.isVentura=true;",
                                  withBridge, 480, 680}) {}

    bool loaded() {
        // Waits until the page script has defined TralivoMainPage and the document finished
        // loading; calls made earlier could hit undefined functions.
        return spinUntil([&] { return eval("typeof window.TralivoMainPage === 'object' && document.readyState === 'complete'") == json(true); });
    }
    json state() { return eval("TralivoMainPage.state()"); }
};

class MainPage : public ::testing::Test {
protected:
    // Without a display GTK cannot start, and the suite stops here with "no display" instead of
    // failing each test.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    StubService service;
    // Storage shared by the pages of one test, and by no other test.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // The context was created in the member initialiser, so each test releases its own.
    ~MainPage() override { g_object_unref(context); }

    // The page as the host leaves it after a load: configured.
    std::unique_ptr<HostedPage> open(json extra = json::object(), bool withBridge = true) {
        // Each call builds a new page on the test's shared context, so pages opened in one test
        // see the same storage.
        auto page = std::make_unique<HostedPage>(context, withBridge);
        EXPECT_TRUE(page->loaded());
        // Points the page at the stub; the key "k3y" is what the documents test later expects as
        // the download token and upload field.
        json c = {{"translationServiceBaseURL", service.url()}, {"serviceKey", "k3y"}, {"language", "en"},
                  {"hotkey", "cmd+c+double"}, {"version", "1.2 (3)"},
                  {"quickSearchSettings", {{"isQuickSearchEnabled", 1}, {"quickSearch", "reading"},
                                           {"isDoubleClickEnabled", 0}, {"doubleClick", "reading_and_writing"},
                                           {"useQSForShortcut", 0}}}};
        // update merges at top level only: {"language","es"} replaces just the language, while a
        // given quickSearchSettings would replace the whole nested object.
        c.update(extra);
        // Configuration goes in as one string argument, as the host passes it, rather than as a
        // JavaScript object.
        page->run("tralivoConfigure(" + templateLiteral(c.dump()) + ")");
        return page;
    }
};

// ------------------------------------------------------------------ tests

// Every call the host makes exists and survives missing or odd arguments.
TEST_F(MainPage, EveryHostCallExistsAndToleratesOddArguments) {
    auto page = open();
    const std::vector<std::string> functions = {
        "tralivoTranslate", "tralivoShowMoreInApp", "switchMode", "tralivoActivate", "tralivoParameters",
        "openFeedback", "notifySettingsUpdated", "getQsStorageItem", "tralivoQuit", "tralivoShowAccessibilityPage",
        "tralivoHideAccessibilityPage", "tralivoHideAccessibilityPageQS", "stateAccessibilityQS", "tralivoAuth",
        "tralivoTheme", "tralivoConfigure"};
    // Covers no argument, JavaScript specials, wrong types, markup in a string, an object whose
    // toString is not callable, and more arguments than any call takes.
    const std::vector<std::string> oddArguments = {
        "", "undefined", "null", "42", "{}", "[]", "`<b>x</b>`", "{toString: 1}", "`9`, null, {}, [], 7, `x`, `y`, `z`"};
    for (const std::string& f : functions) {
        SCOPED_TRACE(f);
        EXPECT_EQ(page->eval("typeof window['" + f + "']"), json("function"));
        for (const std::string& args : oddArguments) {
            SCOPED_TRACE(args);
            // The call runs inside try/catch returning the exception text, so a throw shows up as
            // its message in the failed comparison.
            EXPECT_EQ(page->eval("(function(){try{window['" + f + "'](" + args + ");return 'ok'}"
                                 "catch(e){return String(e)}})()"),
                      json("ok"));
        }
    }
    // Nothing the calls carried became markup.
    EXPECT_EQ(page->eval("document.querySelectorAll('main b, main script, main img').length"), json(0));
}

// A text from another application: shown, translated, put back on request.
TEST_F(MainPage, TranslationFromAnotherApplicationCanReplaceTheSelection) {
    auto page = open();
    // Mixes markup with an error handler, a template substitution and a backslash; the stub echoes
    // it, so the result must contain it verbatim and neither assignment may run.
    const std::string hostile = "<img src=x onerror=\"window.pwned=1\"> `${window.pwned=2}` \\ end";
    page->run(jsCall("tralivoTranslate", {hostile, "", "true", "en"}));
    // The expectation follows the stub's form: "[" + chosen target + "] " + the original text.
    ASSERT_TRUE(spinUntil([&] { return page->text("resultText") == "[" + page->value("targetSelect") + "] " + hostile; }))
        << page->text("resultText") << page->text("translateErrorText");
    EXPECT_EQ(page->value("sourceText"), hostile);
    EXPECT_EQ(page->value("sourceSelect"), "en");
    EXPECT_TRUE(page->visible("replaceButton"));
    EXPECT_EQ(page->eval("window.pwned === undefined && document.querySelectorAll('main img').length === 0"), json(true));

    page->click("replaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    json replace = page->last("replaceText");
    EXPECT_EQ(replace["data"], json(page->text("resultText")));
    ASSERT_TRUE(replace["success"].is_string());
    // The host answers with the callback's name followed by "()".
    page->run(replace["success"].get<std::string>() + "()");
    EXPECT_NE(page->text("translateStatus"), "");

    // The same text without "true" offers no replacement; the show-more call
    // chooses the screen and target by its arguments.
    page->run(jsCall("tralivoTranslate", {"plain", "", "false", ""}));
    EXPECT_FALSE(page->visible("replaceButton"));
    // An empty language argument leaves the source on "auto".
    EXPECT_EQ(page->state()["source"], json("auto"));
    struct Case {
        std::vector<std::string> args;
        std::string screen;
        bool replace;
    };
    // The first argument picks the screen (1 translate, 2 writer, 3 documents, 4 settings, 5
    // account); the third case shows "true" as the last argument sending a "1" call to the writer
    // instead.
    const std::vector<Case> cases = {
        {{"1", "Hello", "", "true", "en", "fr", "true", ""}, "translate", true},
        {{"2", "teh cat", "", "false", "en", "", "false", ""}, "writer", false},
        {{"1", "teh cat", "", "true", "", "", "true", "true"}, "writer", true},
        {{"3", "", "", "false", "", "", "false", ""}, "documents", false},
        {{"4", "", "", "false", "", "", "false", ""}, "settings", false},
        {{"5", "", "", "false", "", "", "false", ""}, "account", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[7]);
        page->run(jsCall("tralivoShowMoreInApp", c.args));
        EXPECT_EQ(page->state()["screen"], json(c.screen));
        // Only the translate and writer screens carry text and a replace button worth checking.
        if (c.screen == "translate") {
            EXPECT_EQ(page->value("targetSelect"), c.args[5]);
            EXPECT_EQ(page->value("sourceText"), c.args[1]);
            EXPECT_TRUE(page->visible("replaceButton"));
        }
        if (c.screen == "writer") {
            EXPECT_EQ(page->value("writerText"), c.args[1]);
            EXPECT_EQ(page->visible("writerReplaceButton"), c.replace);
        }
    }
}

TEST_F(MainPage, DetectsTheLanguageShowsItAndKeepsAHistory) {
    auto page = open();
    page->run(jsCall("tralivoTranslate", {"Good morning", "", "false", ""}));
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json(""); }));
    // Detection is asked once for the text; the later retranslations below must not add to it.
    EXPECT_EQ(service.count("/detect"), 1u);
    EXPECT_NE(page->text("detectedLanguage").find("English"), std::string::npos);
    // Text already in the target goes into the other language.
    page->run("document.getElementById('targetSelect').value = 'en';"
              "document.getElementById('targetSelect').dispatchEvent(new Event('change'))");
    // Choosing the detected language as target makes the page translate into the other one, so the
    // stub's reply becomes "[es] Good morning".
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] == json("[es] Good morning"); }))
        << page->state().dump();
    // A change of interface language leaves the target where the text went.
    page->run("tralivoConfigure(`{\"language\": \"fr\"}`)");
    EXPECT_EQ(page->value("targetSelect"), "es");
    // The detected language is named in the interface language, so after switching to French
    // English reads "Anglais".
    EXPECT_NE(page->text("detectedLanguage").find("Anglais"), std::string::npos);
    EXPECT_EQ(page->eval("TralivoMainPage.history().length"), json(1));
    EXPECT_EQ(page->text("historyList").find("Good morning") != std::string::npos, true);

    // Typing translates at each pause; the history keeps the last text typed,
    // and what was there before.
    for (const char* typed : {"Good", "Good night"}) {
        // The typed strings contain no quote, so splicing them into a single-quoted JavaScript
        // literal is enough.
        page->run(std::string("{ const area = document.getElementById('sourceText'); area.value = '") + typed +
                  "'; area.dispatchEvent(new Event('input')); }");
        ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] == json(std::string("[es] ") + typed); }));
    }
    // Newest first: the last text typed, then the earlier Good morning entry; the intermediate
    // "Good" is not expected to remain.
    EXPECT_EQ(page->eval("TralivoMainPage.history().map(h => h.text)"), json({"Good night", "Good morning"}));
}

// A translation asked for beside the recognition, the language left to the
// service, is kept only when the service found the language the recognition
// did; otherwise the page asks again from the recognised language.
TEST_F(MainPage, AGuessedTranslationIsKeptOnlyWhenItsLanguageFits) {
    struct Case {
        const char* text;
        const char* detected;       // what /detect says
        const char* serviceFinds;   // what /translate finds with source "auto" ("" says nothing)
        const char* shown;          // the translation shown
        size_t explicitRequests;    // translations asked with a source given
    };
    const Case cases[] = {
        {"Good morning", "en", "en", "[es<-auto] Good morning", 0},
        {"Good evening", "en", "fr", "[es<-en] Good evening", 1},
        {"Good night", "en", "", "[es<-en] Good night", 1},
        // Already in the target (English): the guess into the second language fits.
        {"Hello there", "es", "es", "[en<-auto] Hello there", 0},
    };
    // Interface language Spanish sets the default target, which the expected results show as "es"
    // for English text.
    auto page = open({{"language", "es"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared per case so the explicit-request count and the single detection below refer to
        // this case alone.
        service.requests.clear();
        // Captures c by reference; the lambda is replaced before c goes out of scope at the next
        // iteration.
        service.answer = [&](const StubRequest& r) -> std::pair<int, json> {
            auto field = [&](const char* name) { return r.fields.count(name) ? r.fields.at(name) : std::string(); };
            if (r.path == "/detect") return {200, json::array({{{"language", c.detected}, {"confidence", 90}}})};
            if (r.path != "/translate") return StubService::usual(r);
            // Echoes both target and source: a guessed request for "Good morning" into Spanish
            // returns "[es<-auto] Good morning".
            json reply = {{"translatedText", "[" + field("target") + "<-" + field("source") + "] " + field("q")}};
            // The detected language is reported only on guessed requests and only when the case
            // names one. For "Good evening" the service claims "fr" while /detect said "en", so
            // the page must ask again with source "en", giving "[es<-en] Good evening" and one
            // explicit request.
            if (field("source") == "auto" && *c.serviceFinds)
                reply["detectedLanguage"] = {{"language", c.serviceFinds}, {"confidence", 90}};
            return {200, reply};
        };
        page->run(jsCall("tralivoTranslate", {c.text, "", "false", ""}));
        ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json(""); }));
        EXPECT_EQ(page->text("resultText"), c.shown);
        size_t explicitRequests = 0;
        for (const auto& r : service.requests)
            explicitRequests += r.path == "/translate" && r.fields.count("source") && r.fields.at("source") != "auto";
        EXPECT_EQ(explicitRequests, c.explicitRequests);
        EXPECT_EQ(service.count("/detect"), 1u);
    }
}

TEST_F(MainPage, ServiceDownIsSaidInPlainWords) {
    // A loopback address the test expects nothing to answer, so the request fails at connection
    // time and not with an HTTP status.
    auto page = open({{"translationServiceBaseURL", "http://127.0.0.1:9"}});
    page->run(jsCall("tralivoTranslate", {"Hello", "", "false", "en"}));
    ASSERT_TRUE(spinUntil([&] { return page->visible("translateError"); }));
    EXPECT_NE(page->text("translateErrorText").find("not answering"), std::string::npos);
}

TEST_F(MainPage, WriterAppliesASuggestionWithOneClick) {
    auto page = open();
    page->run(jsCall("tralivoShowMoreInApp", {"2", "I saw teh cat", "", "true", "en", "", "false", ""}));
    // The stub offers two replacements for the one "teh", "the" then "tech", so two suggestions
    // appear.
    ASSERT_TRUE(spinUntil([&] { return page->eval("document.querySelectorAll('#matches .suggestion').length") == json(2); }));
    // Clicking the first suggestion applies "the" at the flagged offset.
    page->run("document.querySelector('#matches .suggestion').click()");
    EXPECT_EQ(page->value("writerText"), "I saw the cat");
    page->click("writerReplaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    EXPECT_EQ(page->last("replaceText")["data"], json("I saw the cat"));
}

// A document goes to the service as a form with its file; the host is asked
// to download the translation with the suite's key. Failures say what to do.
TEST_F(MainPage, DocumentsAreSentAndTheTranslationDownloadedByTheHost) {
    auto page = open();
    // Mode 3 is the documents screen, as the show-more cases above also map it.
    page->run("switchMode(`3`)");
    auto choose = [&](const std::string& name) {
        // DataTransfer is the way a script can build a FileList to assign to the file input before
        // raising change.
        page->run("{ const files = new DataTransfer(); files.items.add(new File(['Quiet rivers\\n'], '" + name + "'));"
                  "const input = document.getElementById('documentFile'); input.files = files.files;"
                  "input.dispatchEvent(new Event('change')); }");
    };
    choose("notes.txt");
    EXPECT_EQ(page->text("documentName"), "notes.txt");
    service.answer = [&](const StubRequest& r) -> std::pair<int, json> {
        if (r.path == "/translate_file") return {200, {{"translatedFileUrl", service.url() + "/download_file/abc.txt"}}};
        return StubService::usual(r);
    };
    page->run("document.getElementById('documentTarget').value = 'es'");
    page->click("documentButton");
    ASSERT_TRUE(page->waitFor("downloadDocument"));
    // The page hands the download to the host, sending the returned URL together with the
    // configured service key.
    EXPECT_EQ(page->last("downloadDocument")["data"],
              json({{"url", service.url() + "/download_file/abc.txt"}, {"token", "k3y"}}));
    const StubRequest& sent = service.requests.back();
    ASSERT_EQ(sent.path, "/translate_file");
    // Each part is searched in the raw multipart body; the "\r\n\r\n...\r\n" forms match a part's
    // value right after its headers, so source must be "auto" because no source was chosen.
    for (const char* part : {"name=\"file\"; filename=\"notes.txt\"", "Quiet rivers\n", "name=\"source\"",
                                    "\r\n\r\nauto\r\n", "name=\"target\"", "\r\n\r\nes\r\n", "name=\"api_key\"", "k3y"})
        EXPECT_NE(sent.body.find(part), std::string::npos) << part;

    struct Failure {
        int status;
        std::string error;
        std::string said;
    };
    const std::vector<Failure> failures = {
        {415, "Unsupported file type", "cannot be translated"},
        {413, "Request entity too large", "too large"},
        {404, "Not found: /translate_file", "cannot translate documents"},
        {503, "Document translation is not available", "cannot translate documents"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.status);
        // Every request now fails with this status, so the next click shows the mapped message;
        // 404 and 503 both read as the service lacking document translation.
        service.answer = [&](const StubRequest&) -> std::pair<int, json> { return {f.status, {{"error", f.error}}}; };
        page->click("documentButton");
        ASSERT_TRUE(spinUntil([&] { return page->visible("documentError"); }));
        EXPECT_NE(page->text("documentErrorText").find(f.said), std::string::npos) << page->text("documentErrorText");
    }
    // Only the first, successful upload asked the host to download; none of the failures did.
    EXPECT_EQ(page->count("downloadDocument"), 1u);
}

// The page against the suite's own service: detection, translation, spelling.
TEST_F(MainPage, WithTheRealService) {
    // WebKitGTK gives pages loaded from files the origin "file://".
    ChildProcess program({TRALIVO_SERVICE_PROGRAM, "--port", "0", "--allow-origin", "file://"});
    std::string base;
    // Reads output lines until one carries the loopback address, since the port is chosen by the
    // program.
    while (auto line = program.stdoutLine()) {
        if (auto at = line->find("http://127.0.0.1:"); at != std::string::npos) {
            base = line->substr(at, line->find(' ', at) - at);
            break;
        }
    }
    // An empty base means the program's output ended without announcing an address.
    ASSERT_FALSE(base.empty());
    // The real service is run without a key, so the page is configured with an empty one.
    auto page = open({{"translationServiceBaseURL", base}, {"serviceKey", ""}});
    // Sets the stored target to Spanish before translating, which the "ríos" check depends on.
    page->run("localStorage.setItem('tralivo.main.targetLanguage', 'es')");
    page->run(jsCall("tralivoTranslate", {"Quiet rivers carry ancient stones.", "", "false", ""}));
    // Waits for either outcome, so a service failure reaches the assertions with its error text
    // instead of timing out.
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json("") || page->visible("translateError"); }));
    EXPECT_EQ(page->state()["detected"], json("en")) << page->text("translateErrorText");
    EXPECT_NE(page->text("resultText").find("ríos"), std::string::npos) << page->text("resultText");

    // "rivrrs" is the one misspelling, so exactly one match is expected.
    page->run(jsCall("tralivoShowMoreInApp", {"2", "Quiet rivrrs carry ancient stones.", "", "false", "", "", "false", ""}));
    ASSERT_TRUE(spinUntil([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(1); }))
        << page->text("writerErrorText") << page->text("writerSummary");
    page->run("document.querySelector('#matches .suggestion').click()");
    EXPECT_EQ(page->value("writerText"), "Quiet rivers carry ancient stones.");
    // The service must exit with status 0 on SIGTERM.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// The settings screen widens the window and sends its fields in the types
// the host reads; a recorded shortcut is in the agent's form.
TEST_F(MainPage, SettingsSendWhatTheHostStores) {
    auto page = open();
    page->run("tralivoParameters()");
    ASSERT_TRUE(page->waitFor("setSettingsWidth"));
    // Opening settings asks the host to widen the window.
    EXPECT_EQ(page->last("setSettingsWidth")["data"], json({{"isWide", true}}));
    EXPECT_TRUE(page->visible("settingsScreen"));
    // Follows the configured quickSearch "reading": the reading icon starts checked, the writing
    // one not.
    EXPECT_EQ(page->eval("document.getElementById('iconReading').checked && !document.getElementById('iconWriting').checked"),
              json(true));

    // Checking the writing icon as well turns quickSearch into "reading_and_writing" and sends the
    // settings.
    page->click("iconWriting");
    ASSERT_TRUE(page->waitFor("settingsUpdated"));
    json data = page->last("settingsUpdated")["data"];
    // The host reads these as strings and the switches as integers 0 or 1, not booleans.
    for (const char* key : {"uiLanguage", "hotkey", "quickSearch", "doubleClick"}) EXPECT_TRUE(data[key].is_string()) << key;
    for (const char* key : {"isQuickSearchEnabled", "isDoubleClickEnabled", "useQSForShortcut"})
        EXPECT_TRUE(data[key].is_number_integer()) << key;
    EXPECT_EQ(data["quickSearch"], json("reading_and_writing"));
    EXPECT_EQ(data["isQuickSearchEnabled"], json(1));
    EXPECT_EQ(data["hotkey"], json("cmd+c+double"));
    EXPECT_FALSE(data.contains("translationServiceBaseURL"));  // only when the user changes them
    EXPECT_EQ(page->last("triggerStorageChange")["data"]["uiLanguage"], json("en"));

    // A shortcut pressed on the recorder.
    struct Key {
        std::string init;
        std::string stored;  // "" : refused
    };
    // Letters need a modifier other than Shift, and F5 is refused even with Control; a refusal
    // sends nothing and leaves a note.
    const std::vector<Key> keys = {
        {"{key:'t', code:'KeyT', ctrlKey:true, altKey:true}", "ctrl+alt+t"},
        {"{key:'Enter', code:'Enter', ctrlKey:true, shiftKey:true}", "ctrl+shift+↩︎"},
        {"{key:'5', code:'Digit5', metaKey:true}", "cmd+5"},
        {"{key:'T', code:'KeyT', shiftKey:true}", ""},
        {"{key:'F5', code:'F5', ctrlKey:true}", ""},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.init);
        size_t before = page->count("settingsUpdated");
        // Clicking starts recording; the keydown bubbles and is cancelable as a real key press
        // would be.
        page->run("document.getElementById('shortcutRecorder').click();"
                  "document.getElementById('shortcutRecorder').dispatchEvent(new KeyboardEvent('keydown', Object.assign("
                  "{bubbles:true, cancelable:true}, " + k.init + ")))");
        if (k.stored.empty()) {
            EXPECT_EQ(page->count("settingsUpdated"), before);
            EXPECT_NE(page->text("shortcutNote"), "");
            // Escape leaves the recorder after a refusal so the next key starts a fresh recording.
            page->run("document.getElementById('shortcutRecorder').dispatchEvent(new KeyboardEvent('keydown',"
                      "{key:'Escape', code:'Escape', bubbles:true}))");
        } else {
            ASSERT_EQ(page->count("settingsUpdated"), before + 1);
            EXPECT_EQ(page->last("settingsUpdated")["data"]["hotkey"], json(k.stored));
        }
    }
    // The recorder displays the last stored shortcut, "cmd+5", with its symbol.
    EXPECT_EQ(page->text("shortcutRecorder"), "⌘5");

    // Service addresses: one being typed survives the host's reconfiguration
    // after another change; a malformed one is refused, a good one goes out.
    page->run("{ const input = document.getElementById('translationServiceInput'); input.value = 'javascript:alert(1)';"
              "input.dispatchEvent(new Event('input')); }");
    // Another settings change makes the page send settings, after which the host reconfigures it
    // below.
    page->click("useQSSwitch");
    EXPECT_EQ(page->last("settingsUpdated")["data"]["useQSForShortcut"], json(1));
    // The reconfiguration carries the old address, yet the value being typed must survive it.
    page->run("tralivoConfigure(`{\"translationServiceBaseURL\": \"" + service.url() + "\"}`)");
    EXPECT_EQ(page->value("translationServiceInput"), "javascript:alert(1)");
    size_t before = page->count("settingsUpdated");
    // The malformed address is refused, so no settings are sent.
    page->click("servicesSaveButton");
    EXPECT_EQ(page->count("settingsUpdated"), before);
    // Given with a trailing slash, the address is expected back without it.
    page->run("document.getElementById('translationServiceInput').value = '" + service.url() + "/'");
    page->click("servicesSaveButton");
    ASSERT_EQ(page->count("settingsUpdated"), before + 1);
    EXPECT_EQ(page->last("settingsUpdated")["data"]["translationServiceBaseURL"], json(service.url()));
    EXPECT_TRUE(page->last("settingsUpdated")["data"]["detectionServiceBaseURL"].is_string());

    // Leaving narrows the window again.
    page->run("switchMode(`1`)");
    // Leaving settings for mode 1 asks the host to narrow the window again.
    EXPECT_EQ(page->last("setSettingsWidth")["data"], json({{"isWide", false}}));
}

// Whatever the page posts is an envelope the host accepts, and each callback
// it names exists and copes with the host's reply forms.
TEST_F(MainPage, CommandsAreEnvelopesWithPlainCallbackNames) {
    auto page = open();
    // Each step below makes the page post one or more host messages, so every command name in the
    // list further down is produced.
    page->run(jsCall("tralivoTranslate", {"Hello", "", "true", "en"}));
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json(""); }));
    page->click("replaceButton");
    page->click("pasteButton");
    page->click("widthButton");
    page->run("tralivoTheme(`dark`)");
    page->run("tralivoParameters()");
    page->click("helpButton");
    page->click("autostartSwitch");
    page->click("clearDataButton");
    page->click("clearYesButton");
    page->run("openFeedback(); document.getElementById('feedbackMessage').value = 'Nice'");
    page->click("feedbackSendButton");
    page->run("switchMode(`5`)");
    page->run("document.querySelector('[data-login=\"3\"]').click()");
    page->run(jsCall("tralivoAuth", {"refresh-token-1", "1"}));
    page->click("signOutButton");

    // A plain identifier or a dotted path of identifiers, so a callback name cannot carry code.
    const std::regex identifier(R"([A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*)");
    std::set<std::string> seen;
    for (const json& m : page->posted) {
        SCOPED_TRACE(m.dump());
        ASSERT_TRUE(m.is_object());
        ASSERT_TRUE(m["message"].is_string());
        seen.insert(m["message"].get<std::string>());
        for (const char* field : {"success", "error"}) {
            if (!m.contains(field)) continue;
            ASSERT_TRUE(m[field].is_string());
            std::string name = m[field];
            EXPECT_TRUE(std::regex_match(name, identifier));
            EXPECT_EQ(page->eval("typeof window['" + name + "']"), json("function"));
            // R1, R2, R3 and R4 replies.
            for (const std::string& reply : {"window['" + name + "'](`[\"x\"]`)", "window['" + name + "']('false')",
                                             "window['" + name + "']()", name + "()"})
                EXPECT_EQ(page->eval("(function(){try{" + reply + ";return 'ok'}catch(e){return String(e)}})()"), json("ok"));
        }
    }
    // Every one of these must have been posted at least once by the steps above.
    for (const char* expected : {"getTheme", "getVersion", "getStateAccessibilityQS", "replaceText", "getClipboardData",
                                 "toggleWindowSize", "setWindowTitleColor", "setSettingsWidth", "checkAutoLoading",
                                 "getQuickSearchExclusions", "openUrl", "turnOnAutoLoading", "clearAllData",
                                 "sendMail", "register", "GASAuth", "logout", "bringToFront"})
        EXPECT_TRUE(seen.count(expected)) << expected;

    // The dark theme set earlier gives this title bar colour.
    EXPECT_EQ(page->last("setWindowTitleColor")["data"], json("#171717"));
    EXPECT_EQ(page->last("toggleWindowSize")["data"], json({{"state", true}}));
    // The "3" from the clicked login button and the "1" from tralivoAuth's second argument, turned
    // into numbers.
    EXPECT_EQ(page->last("register")["data"], json({{"loginType", 3}, {"eventLocation", 1}}));
    // The refresh token the sign-in delivered is reported, then cleared on sign-out.
    json reported;
    // Takes the first GASAuth message, the one sent after sign-in; the last one follows sign-out.
    for (const json& m : page->posted)
        if (m["message"] == "GASAuth" && reported.is_null()) reported = m["data"];
    EXPECT_EQ(reported["refreshToken"], json("refresh-token-1"));
    EXPECT_EQ(page->last("GASAuth")["data"]["refreshToken"], json(""));
    EXPECT_EQ(page->last("sendMail")["data"]["message"], json("Nice"));
}

// Opened in a browser the page posts nothing and still translates.
TEST_F(MainPage, WithoutTheHostItStillTranslates) {
    // Without the bridge the host's message handler is absent, so nothing can be posted.
    auto page = open(json::object(), /*withBridge=*/false);
    page->run(jsCall("tralivoTranslate", {"Hello", "", "true", "en"}));
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json(""); }));
    EXPECT_TRUE(page->posted.empty());
    // Without a host the page shows its development log.
    EXPECT_TRUE(page->visible("devLog"));
}

// TRALIVO_PAGE_SCREENSHOTS=<folder> retakes the pictures of docs/main-page.md.
TEST_F(MainPage, Screenshots) {
    const char* folder = std::getenv("TRALIVO_PAGE_SCREENSHOTS");
    // Skipped unless a folder is named, so normal runs write no files.
    if (!folder) GTEST_SKIP() << "set TRALIVO_PAGE_SCREENSHOTS to a folder";
    const std::string dir = folder;
    auto page = open();
    auto settle = [&] {
        // Two animation frames make sure the latest changes have been laid out before the pause.
        page->eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
        // A predicate that never holds turns spinUntil into a 0.4 s wait that keeps the main loop
        // running.
        spinUntil([] { return false; }, 0.4);
    };
    // Fills the history so the screenshot shows earlier entries.
    for (const char* text : {"Bonjour", "The weather is lovely today", "Quiet rivers carry ancient stones."}) {
        page->run(jsCall("tralivoTranslate", {text, "", "false", ""}));
        spinUntil([&] { return page->state()["translation"] != json(""); });
    }
    page->run(jsCall("tralivoTranslate", {"Where is the nearest train station?", "", "true", ""}));
    ASSERT_TRUE(spinUntil([&] { return page->state()["translation"] != json(""); }));
    // Removing focus keeps a focus ring out of the picture.
    page->run("tralivoTheme(`light`); document.activeElement.blur()");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-translate-light.png"));
    page->run("tralivoTheme(`dark`)");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-translate-dark.png"));
    page->run("tralivoTheme(`light`)");
    page->run(jsCall("tralivoShowMoreInApp", {"2", "I think teh meeting starts at ten, and teh room is booked.", "", "true", "en", "", "false", ""}));
    spinUntil([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(2); });
    page->run("document.activeElement.blur()");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-writer.png"));
    page->run("switchMode(`3`)");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-documents.png"));
    page->run("switchMode(`5`); tralivoShowAccessibilityPage()");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-permission.png"));
    page->run("tralivoHideAccessibilityPageQS(); tralivoConfigure(`{\"language\":\"fr\"}`); switchMode(`1`)");
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-translate-fr.png"));
    page->run("tralivoConfigure(`{\"language\":\"en\"}`)");
    // Fills the settings screen with exclusions and enabled switches before widening the view to
    // match the settings width.
    page->run("tralivoParameters(); tralivoExclusions(`[\"Mousepad\",\"example.com\"]`); tralivoAutoLoading('true');"
              "stateAccessibilityQS('true'); tralivoAccessibilityState('true')");
    page->resize(960, 680);
    settle();
    EXPECT_TRUE(page->screenshot(dir + "/main-settings.png"));
}

}  // namespace
}  // namespace tralivo

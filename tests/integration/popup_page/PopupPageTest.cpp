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
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::spinUntil;

// ------------------------------------------------------------ stub service

struct StubRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> fields;  // form body
    std::string keyHeader;                       // X-Tralivo-Key
    std::string origin;
};

struct StubReply {
    int status = 200;
    json body = json::object();
    bool hold = false;  // answer only when released
};

class StubService {
public:
    // Three languages; "translates" by prefixing the target; says English.
    static StubReply usual(const StubRequest& r) {
        if (r.path == "/languages")
            return {200, json::parse(R"([{"code":"en","name":"English","targets":["es","fr"]},
                                         {"code":"es","name":"Spanish","targets":["en"]},
                                         {"code":"fr","name":"French","targets":["en"]}])")};
        if (r.path == "/translate") {
            auto q = r.fields.count("q") ? r.fields.at("q") : "";
            return {200, {{"translatedText", "[" + r.fields.at("target") + "] " + q},
                          {"detectedLanguage", {{"language", "en"}, {"confidence", 90}}}}};
        }
        return {404, {{"error", "Not found"}}};
    }
    std::function<StubReply(const StubRequest&)> answer = usual;
    std::vector<StubRequest> requests;

    StubService() {
        server_ = static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr));
        soup_server_add_handler(server_, nullptr, &StubService::handle, this, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        EXPECT_TRUE(soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), nullptr));
        g_object_unref(address);
        g_object_unref(loopback);
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~StubService() {
        releaseHeld();
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<StubRequest> to(const std::string& path) const {
        std::vector<StubRequest> out;
        for (const auto& r : requests)
            if (r.path == path) out.push_back(r);
        return out;
    }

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
    static void respond(SoupServerMessage* message, const StubReply& reply) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
        soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "X-Tralivo-Key, Content-Type");
        std::string body = reply.body.dump();
        soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<StubService*>(data);
        std::string method = soup_server_message_get_method(message);
        if (method == "OPTIONS") {
            respond(message, {204, json::object()});
            return;
        }
        StubRequest request{method, path, {}, "", ""};
        SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
        if (const char* key = soup_message_headers_get_one(in, "X-Tralivo-Key")) request.keyHeader = key;
        if (const char* origin = soup_message_headers_get_one(in, "Origin")) request.origin = origin;
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        if (body->length > 0) {
            std::string text(body->data, static_cast<size_t>(body->length));
            GHashTable* form = soup_form_decode(text.c_str());
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, form);
            while (g_hash_table_iter_next(&it, &k, &v))
                request.fields[static_cast<char*>(k)] = static_cast<char*>(v);
            g_hash_table_destroy(form);
        }
        self->requests.push_back(request);
        StubReply reply = self->answer(request);
        if (reply.hold) {
            soup_server_message_pause(message);
            self->held_.push_back(static_cast<SoupServerMessage*>(g_object_ref(message)));
            return;
        }
        respond(message, reply);
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::vector<SoupServerMessage*> held_;
};

// ----------------------------------------------------------- hosted page

// A JavaScript template literal holding exactly `text`, as the agent writes
// its arguments.
std::string templateLiteral(const std::string& text) {
    std::string out = "`";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out += '\\';
        out += c;
    }
    return out + "`";
}

std::string jsCall(const std::string& function, const std::vector<std::string>& args) {
    std::string script = function + "(";
    for (size_t i = 0; i < args.size(); ++i) script += (i ? ", " : "") + templateLiteral(args[i]);
    return script + ")";
}

class HostedPage {
public:
    std::vector<json> posted;

    // Without the handler the page runs as it does outside the agent.
    HostedPage(WebKitWebContext* context, const json& config, const std::string& query = "", bool withBridge = true) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string configScript = "window.tralivoConfig = " + config.dump() + ";";
        webkit_user_content_manager_add_script(
            content, webkit_user_script_new(configScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        const char* bridge =
            "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) }\n"
            "    window.HostReady = true";
        webkit_user_content_manager_add_script(
            content, webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
        if (withBridge) {
            g_signal_connect(content, "script-message-received::tralivoContext", G_CALLBACK(&HostedPage::received), this);
            webkit_user_content_manager_register_script_message_handler(content, "tralivoContext");
        }

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 450, 400);
        gtk_widget_set_app_paintable(window_, TRUE);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, rgba);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);

        std::string uri = std::string("file://") + TRALIVO_PAGE_DIR + "/index.html" + query;
        webkit_web_view_load_uri(view_, uri.c_str());
    }
    ~HostedPage() { gtk_widget_destroy(window_); }

    bool waitFor(const std::string& message, size_t count = 1) {
        return spinUntil([&] { return this->count(message) >= count; });
    }
    size_t count(const std::string& message) const {
        size_t n = 0;
        for (const json& m : posted) n += m.value("message", "") == message;
        return n;
    }
    json last(const std::string& message) const {
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->value("message", "") == message) return *it;
        return nullptr;
    }

    // The value of a script, as JSON (undefined reads as null).
    json eval(const std::string& script) {
        struct Result {
            bool done = false;
            json value;
        } result;
        webkit_web_view_evaluate_javascript(
            view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
                if (value) {
                    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    r->value = text ? json::parse(text, nullptr, false) : json(nullptr);
                    g_free(text);
                    g_object_unref(value);
                } else {
                    r->value = json{{"scriptError", error ? error->message : "?"}};
                    g_clear_error(&error);
                }
                r->done = true;
            },
            &result);
        spinUntil([&] { return result.done; });
        return result.value;
    }

    // Returns once the page has drawn two more frames.
    void nextFrame() {
        bool done = false;
        webkit_web_view_call_async_javascript_function(
            view_, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                if (value) g_object_unref(value);
                *static_cast<bool*>(data) = true;
            },
            &done);
        spinUntil([&] { return done; });
    }

    std::string text(const std::string& id) {
        json v = eval("document.getElementById('" + id + "').textContent");
        return v.is_string() ? v.get<std::string>() : "";
    }
    bool visible(const std::string& id) {
        return eval("(function(e){while(e){if(e.hidden)return false;e=e.parentElement}return true})"
                    "(document.getElementById('" + id + "'))") == json(true);
    }
    void click(const std::string& id) { eval("document.getElementById('" + id + "').click(); 0"); }

    bool settles(const std::function<bool()>& done) { return spinUntil(done); }

    void translate(const std::string& text, bool reading = true, const std::string& popupKind = "0",
                   const std::string& language = "", const std::string& sentence = "",
                   const std::string& pageUrl = "", const std::string& label = "Mousepad") {
        eval(jsCall("tralivoTranslate", {text, reading ? "true" : "false", label, "false", text, sentence, pageUrl,
                                         "Window", "Mousepad", label, language, popupKind}) + "; 0");
    }

    bool screenshot(const std::string& path) {
        struct Shot {
            bool done = false;
            bool ok = false;
            std::string path;
        } shot{false, false, path};
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* s = static_cast<Shot*>(data);
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                if (surface) {
                    s->ok = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                s->done = true;
            },
            &shot);
        spinUntil([&] { return shot.done; });
        return shot.ok;
    }

private:
    static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        static_cast<HostedPage*>(data)->posted.push_back(json::parse(text ? text : "null", nullptr, false));
        g_free(text);
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

class PopupPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    StubService service;
    // Storage shared by the pages of one test, and by no other test.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    ~PopupPage() override { g_object_unref(context); }

    json config(json extra = json::object()) {
        json c = {{"translationServiceBaseURL", service.url()}, {"serviceKey", "k3y-not-for-files"}};
        c.update(extra);
        return c;
    }

    std::unique_ptr<HostedPage> open(json extra = json::object(), const std::string& query = "") {
        auto page = std::make_unique<HostedPage>(context, config(extra), query);
        EXPECT_TRUE(page->waitFor("documentReady"));
        return page;
    }
};

// ------------------------------------------------------------------ tests

TEST_F(PopupPage, HostileTextsAndRepliesAreShownAsTextAndSentUnchanged) {
    const std::vector<std::string> texts = {
        "<img src=x onerror=\"window.pwned=1\">",
        "</p><script>window.pwned=1</script><b>bold</b>",
        "`${window.pwned=1}` and \\${x} and \\` and a trailing backslash \\",
        "line one\nline two\u2028separator\u2029paragraph\ttab",
        "family 👩‍👩‍👧 and right-to-left \u200Fעברית\u200F, combining e\u0301",
        "quotes ' \" and &amp; &lt;b&gt;",
    };
    auto page = open();
    service.answer = [](const StubRequest& r) -> StubReply {
        if (r.path != "/translate") return {404, {{"error", "no"}}};
        return {200, {{"translatedText", "<img src=y onerror=\"window.pwned=2\">" + r.fields.at("q")}}};
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        size_t before = service.to("/translate").size();
        page->translate(text, true, "0", "", "Before " + text + " after.", "https://example.com/?q=<b>" + text);
        ASSERT_TRUE(page->settles([&] { return service.to("/translate").size() > before; }));
        EXPECT_EQ(service.to("/translate").back().fields["q"], text);
        std::string expected = "<img src=y onerror=\"window.pwned=2\">" + text;
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == expected; }));
        EXPECT_EQ(page->text("originalText"), text);
        EXPECT_EQ(page->text("sourceLabel"), "Mousepad");
        EXPECT_NE(page->text("pageAddress").find(text), std::string::npos);
        EXPECT_EQ(page->eval("document.querySelectorAll('#card img, #card script, #card b').length"), json(0));
        EXPECT_EQ(page->eval("window.pwned === undefined"), json(true));
    }
}

TEST_F(PopupPage, ControlsPostTheCommandsTheAgentAnswers) {
    auto page = open();
    page->translate("Quiet rivers", /*reading=*/false);
    ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[es] Quiet rivers"; }))
        << page->text("translationText") << " / " << page->eval("navigator.language") << " / " << page->text("translateErrorText");
    ASSERT_TRUE(page->visible("replaceButton"));

    page->click("replaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    json replace = page->last("replaceText");
    EXPECT_EQ(replace["data"], json({{"text", "[es] Quiet rivers"}}));
    for (const char* callback : {"success", "error"}) {
        ASSERT_TRUE(replace[callback].is_string());
        EXPECT_EQ(page->eval("typeof window[" + replace[callback].dump() + "]"), json("function"));
    }
    page->eval("window[" + replace["error"].dump() + "](); 0");
    EXPECT_NE(page->text("translateStatus").find("clipboard"), std::string::npos);

    page->click("openAppButton");
    ASSERT_TRUE(page->waitFor("openApp"));
    EXPECT_EQ(page->last("openApp")["data"]["text"], "Quiet rivers");

    struct Control {
        const char* id;
        const char* message;
    };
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
    for (Case c : {Case{false, "", false}, Case{true, "", true}, Case{true, "light", false}, Case{false, "dark", true}}) {
        SCOPED_TRACE(std::string(c.desktopDark ? "dark desktop, host says " : "light desktop, host says ") + c.hostScheme);
        g_object_set(gtk, "gtk-application-prefer-dark-theme", c.desktopDark, nullptr);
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
    auto asked = [&](const std::string& text) {
        page->translate(text);
        EXPECT_TRUE(page->settles([&] { return page->text("translationText").find(text) != std::string::npos; }));
        page->nextFrame();  // the page measures on the next frame
        return page->last("setHeight")["data"]["height"].get<double>();
    };
    double shortText = asked("Quiet rivers");
    EXPECT_GT(shortText, 150);
    EXPECT_LT(shortText, 400);  // the window the test gives it
    std::string longText;
    for (int i = 0; i < 12; ++i) longText += "Quiet rivers carry ancient stones to the sea.\n";
    EXPECT_GT(asked(longText), shortText + 100);
    EXPECT_LT(asked("Quiet rivers"), 400);
}

TEST_F(PopupPage, ServiceFailuresAreSaidInPlainWordsWithWhatToDo) {
    struct Case {
        const char* name;
        StubReply reply;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no pair", {400, {{"error", "No translation from en to de is installed"}}}, "cannot translate"},
        {"busy", {429, {{"error", "Too many requests in progress"}}}, "busy"},
        {"refused", {403, {{"error", "Origin not allowed"}}}, "refused"},
        {"time-out", {200, json::object(), true}, "took too long"},
        {"server fault", {500, {{"error", "Translation failed"}}}, "went wrong"},
    };
    auto page = open({{"requestTimeoutMs", 300}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer = [&](const StubRequest& r) -> StubReply {
            if (r.path == "/translate") return c.reply;
            return {404, {{"error", "no"}}};
        };
        page->translate("Quiet rivers");
        ASSERT_TRUE(page->settles([&] { return page->visible("translateError"); }));
        EXPECT_NE(page->text("translateErrorText").find(c.expected), std::string::npos) << page->text("translateErrorText");
        EXPECT_TRUE(page->visible("retryButton"));
        EXPECT_EQ(page->eval("document.getElementById('copyButton').disabled"), json(true));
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
    ASSERT_TRUE(page->settles([&] { return !service.to("/translate").empty() && !service.to("/languages").empty(); }));
    EXPECT_EQ(service.to("/translate")[0].fields["api_key"], "k3y-not-for-files");
    EXPECT_EQ(service.to("/languages")[0].keyHeader, "k3y-not-for-files");

    struct Address {
        const char* url;
        bool local;
    };
    for (Address a : {Address{"http://127.0.0.1:5755", true}, Address{"http://localhost:8080", true},
                      Address{"http://[::1]:5755", true}, Address{"https://translate.example.com", false},
                      Address{"http://127.0.0.1.example.com", false}, Address{"http://localhost.example.com:80", false},
                      Address{"http://10.0.0.2:5000", false}}) {
        SCOPED_TRACE(a.url);
        EXPECT_EQ(page->eval(std::string("TralivoPage.serviceKey('") + a.url + "')"),
                  json(a.local ? "k3y-not-for-files" : ""));
    }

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
        EXPECT_NE(page->text("sourceLanguage").find("English"), std::string::npos);
        page->eval("document.getElementById('targetSelect').value = 'fr';"
                   "document.getElementById('targetSelect').dispatchEvent(new Event('change')); 0");
        ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "[fr] Quiet rivers"; }));
        EXPECT_EQ(page->last("getQsStorageItem")["data"], json({{"targetLanguage", "fr"}}));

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
    EXPECT_EQ(service.to("/v2/check")[0].fields["language"], "en-US");
    EXPECT_EQ(service.to("/v2/check")[0].fields["text"], text);
    EXPECT_EQ(page->eval("Array.from(document.querySelectorAll('#checkedText .mistake')).map(e => e.textContent)"),
              json({"teh", "thhe"}));

    // The second mistake first: nothing before it moves.
    page->eval("document.querySelectorAll('#matches li')[1].querySelector('.suggestion').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teh cat sat on the mat");
    page->eval("document.querySelector('#matches li .suggestion:nth-child(2)').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teeth cat sat on the mat");
    EXPECT_EQ(page->eval("document.querySelectorAll('#matches li').length"), json(0));

    page->click("writerReplaceButton");
    ASSERT_TRUE(page->waitFor("replaceText"));
    EXPECT_EQ(page->last("replaceText")["data"]["text"], "Smile 😀 teeth cat sat on the mat");

    // Shifted offsets: fixing an earlier mistake with a longer word moves the later one.
    page->translate(text, false, "1", "en");
    ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(2); }));
    page->eval("document.querySelector('#matches li .suggestion:nth-child(2)').click(); 0");  // teh → teeth
    page->eval("document.querySelector('#matches li .suggestion').click(); 0");               // thhe → the
    EXPECT_EQ(page->text("checkedText"), "Smile 😀 teeth cat sat on the mat");

    // No language from the agent: the service names it.
    size_t detects = service.to("/detect").size();
    page->translate("Les rivieres calmes portent des pierres", false, "1", "");
    ASSERT_TRUE(page->settles([&] { return service.to("/detect").size() > detects; }));
    EXPECT_TRUE(page->settles([&] { return service.to("/v2/check").size() == 3; }));
}

TEST_F(PopupPage, SettingsSwitchesAreWrittenThroughTheAgent) {
    auto page = open();
    page->eval(jsCall("tralivoSettings", {"Mozilla Firefox – example.com", "example.com", "true", "false",
                                          R"({"isQuickSearchEnabled":1,"quickSearch":"reading","isDoubleClickEnabled":0,"doubleClick":"writing"})"}) +
               "; 0");
    ASSERT_TRUE(page->visible("settingsScreen"));
    EXPECT_EQ(page->eval("document.getElementById('iconSwitch').checked"), json(true));
    EXPECT_EQ(page->eval("document.getElementById('iconSource').value"), json("reading"));
    EXPECT_EQ(page->eval("document.getElementById('doubleClickSource').disabled"), json(true));
    EXPECT_NE(page->text("settingsFor").find("example.com"), std::string::npos);

    page->click("doubleClickSwitch");
    ASSERT_TRUE(page->waitFor("notifySettingsUpdated"));
    EXPECT_EQ(page->last("settingsUpdated")["data"],
              json({{"quickSearch", "reading"}, {"doubleClick", "writing"}, {"isQuickSearchEnabled", 1},
                    {"isDoubleClickEnabled", 1}}));

    page->eval("document.querySelector('#pauseButtons [data-mode=\"0\"]').click(); 0");
    EXPECT_TRUE(page->settles([&] { return page->last("disableQuickSearch")["data"] == json({{"mode", 0}}); }));
}

TEST_F(PopupPage, CleanForgetsTheTextAndDropsALateAnswer) {
    service.answer = [](const StubRequest& r) -> StubReply {
        if (r.path == "/translate") return {200, json::object(), true};
        return {404, {{"error", "no"}}};
    };
    auto page = open();
    page->translate("Quiet rivers");
    ASSERT_TRUE(page->settles([&] { return service.heldCount() == 1; }));
    json finished = page->eval("TralivoPage.requestsFinished()");
    page->eval("tralivoClean(); 0");
    // The request in flight is given up at once; its answer finds nobody.
    ASSERT_TRUE(page->settles([&] { return page->eval("TralivoPage.requestsFinished()") != finished; }));
    service.releaseHeld({200, {{"translatedText", "late"}}});
    EXPECT_TRUE(page->visible("emptyScreen"));
    EXPECT_EQ(page->text("originalText"), "");
    EXPECT_EQ(page->text("translationText"), "");
}

TEST_F(PopupPage, OutsideTheAgentThePageShowsASampleAndListsItsCommands) {
    HostedPage page(context, config(), "?screen=writer", /*withBridge=*/false);
    ASSERT_TRUE(page.settles([&] { return page.visible("devBanner") && page.visible("writerScreen"); }));
    ASSERT_TRUE(page.settles([&] { return !service.to("/v2/check").empty(); }));
    page.click("closeButton");
    EXPECT_NE(page.text("devLog").find("\"closeWindow\""), std::string::npos);
    EXPECT_TRUE(page.posted.empty());
}

// The page with the real service: the translation and the spelling.
TEST_F(PopupPage, WithTheRealService) {
    // WebKitGTK gives pages loaded from files the origin "file://".
    ChildProcess program({TRALIVO_SERVICE_PROGRAM, "--port", "0", "--allow-origin", "file://"});
    std::string base;
    while (auto line = program.stdoutLine()) {
        if (auto at = line->find("http://127.0.0.1:"); at != std::string::npos) {
            base = line->substr(at, line->find(' ', at) - at);
            break;
        }
    }
    ASSERT_FALSE(base.empty());
    auto page = open({{"translationServiceBaseURL", base}, {"serviceKey", ""}});
    page->eval("localStorage.setItem('tralivo.targetLanguage', 'es'); 0");
    page->translate("rivers", false, "0", "", "Quiet rivers carry ancient stones.");
    // One word alone is recognised through its sentence.
    ASSERT_TRUE(page->settles([&] { return page->text("translationText") == "Ríos" || page->visible("translateError"); }))
        << page->text("translationText") << "|" << page->text("sourceLanguage") << "|" << page->text("translateErrorText");
    EXPECT_EQ(page->text("translationText"), "Ríos") << page->text("translateErrorText");

    page->translate("Quiet rivrrs carry ancient stones.", false, "1", "en");
    ASSERT_TRUE(page->settles([&] { return page->eval("document.querySelectorAll('#matches li').length") == json(1); }))
        << page->text("writerErrorText") << page->text("writerSummary");
    page->eval("document.querySelector('#matches .suggestion').click(); 0");
    EXPECT_EQ(page->text("checkedText"), "Quiet rivers carry ancient stones.");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// Pictures for the documentation: TRALIVO_PAGE_SCREENSHOTS=folder.
TEST_F(PopupPage, Screenshots) {
    const char* folder = std::getenv("TRALIVO_PAGE_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "set TRALIVO_PAGE_SCREENSHOTS to a folder to take them";
    auto pictures = [](const StubRequest& r) -> StubReply {
        if (r.path == "/translate")
            return {200, {{"translatedText", "Ríos tranquilos llevan piedras antiguas."},
                          {"detectedLanguage", {{"language", "en"}, {"confidence", 92}}}}};
        if (r.path == "/v2/check")
            return {200, json::parse(R"({"matches":[{"message":"Possible spelling mistake found.","offset":6,"length":6,
                     "replacements":[{"value":"rivers"},{"value":"river"},{"value":"rover"}]}]})")};
        return StubService::usual(r);
    };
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
        page->eval(jsCall("tralivoSettings", {"Mousepad", "Mousepad", "false", "false"}) + "; 0");
        EXPECT_TRUE(page->screenshot(prefix + "settings-" + scheme + ".png"));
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

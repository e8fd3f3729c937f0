/*
 * Builds the pieces that page tests drive from C++ and await on the GTK main loop. HostedWebPage
 * puts a WebKit view, its user scripts and the message handler together in a window, then loads
 * the page; every message the page posts through the handler is parsed and appended to `posted`,
 * which count, last and waitFor search. eval, nextFrame and screenshot each start an asynchronous
 * WebKit call whose callback fills a stack struct, and then wait with spinUntil until the callback
 * has marked it done. jsCall produces the call text that eval runs. LoopbackServer passes every
 * request, whatever its path, to one handler.
 */
#pragma once

// What the page tests share: a page of share/tralivo in a real WebKitGTK web
// view, hosted as the programs host it (the bridge script at document end,
// the "tralivoContext" message handler, calls evaluated with their arguments
// in template literals), and a loopback HTTP server for stub services.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/Waiting.h"

namespace tralivo::testing {

// A JavaScript template literal holding exactly `text`, as the hosts write
// their arguments.
inline std::string templateLiteral(const std::string& text) {
    // Only backslash, backtick and a `$` directly before `{` can end or interpolate the literal,
    // so only those get a backslash; for example a`${b} becomes `a\`\${b}` while a lone `$` stays
    // as it is.
    std::string out = "`";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out += '\\';
        out += c;
    }
    return out + "`";
}

// Each argument becomes its own literal, comma-separated: jsCall("f", {"x", "y"}) gives f(`x`,
// `y`), and no arguments gives f().
inline std::string jsCall(const std::string& function, const std::vector<std::string>& args) {
    std::string script = function + "(";
    for (size_t i = 0; i < args.size(); ++i) script += (i ? ", " : "") + templateLiteral(args[i]);
    return script + ")";
}

// An HTTP server on a free loopback port; every request goes to handle.
class LoopbackServer {
public:
    using Handler = std::function<void(SoupServerMessage* message, const char* path)>;

    // A handler path of null receives every request, and port 0 lets the system pick a free port,
    // which is then read back from the server's first URI.
    explicit LoopbackServer(Handler handle) : handle_(std::move(handle)) {
        server_ = static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr));
        soup_server_add_handler(server_, nullptr, &LoopbackServer::received, this, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        EXPECT_TRUE(soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), nullptr));
        g_object_unref(address);
        g_object_unref(loopback);
        // The list and its URIs belong to the caller, so each URI is unreferenced as the list is
        // freed.
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackServer() {
        // Disconnecting closes the listening socket before the last reference goes, so no request
        // reaches a destroyed handler.
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The headers that let a page loaded from a file call the server.
    static void allowPages(SoupServerMessage* message) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // A page loaded from a file has no usable origin, so the wildcard is what lets it read
        // responses; the header list lets requests carrying X-Tralivo-Key or a JSON Content-Type
        // pass the preflight.
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
        soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "X-Tralivo-Key, Content-Type");
    }

    // The request's body as sent, and its fields when it is a form.
    static std::string body(SoupServerMessage* message) {
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        // An empty body gives an empty string without reading its data.
        return body->length > 0 ? std::string(body->data, static_cast<size_t>(body->length)) : std::string();
    }
    static std::map<std::string, std::string> formFields(const std::string& text) {
        std::map<std::string, std::string> fields;
        // Empty text returns no fields without calling the decoder.
        if (text.empty()) return fields;
        GHashTable* form = soup_form_decode(text.c_str());
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, form);
        while (g_hash_table_iter_next(&it, &k, &v)) fields[static_cast<char*>(k)] = static_cast<char*>(v);
        g_hash_table_destroy(form);
        return fields;
    }

private:
    // A static function is used because libsoup calls plain C callbacks; data is the `this`
    // registered in the constructor.
    static void received(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        static_cast<LoopbackServer*>(data)->handle_(message, path);
    }

    Handler handle_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

// How a page is hosted.
struct PageHosting {
    std::string uri;
    std::string startScript;   // run at document start, before the page's own; none when empty
    std::string bridgeScript;  // run at document end
    bool withBridge = true;    // without the handler the page runs as it does outside its host
    int width = 450;
    int height = 400;
    bool transparent = false;  // a window and view without a background, as the popup's
};

// The page in a window of its own; what it posts is kept in `posted`.
class HostedWebPage {
public:
    std::vector<nlohmann::json> posted;

    explicit HostedWebPage(WebKitWebContext* context, const PageHosting& hosting) : transparent_(hosting.transparent) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The start script is optional, but the bridge script is always added, even when
        // withBridge is false.
        if (!hosting.startScript.empty())
            webkit_user_content_manager_add_script(
                content, webkit_user_script_new(hosting.startScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(
            content, webkit_user_script_new(hosting.bridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
        if (hosting.withBridge) {
            // The signal detail and the registered handler name must both be "tralivoContext", or
            // messages never reach received.
            g_signal_connect(content, "script-message-received::tralivoContext", G_CALLBACK(&HostedWebPage::received),
                             this);
            webkit_user_content_manager_register_script_message_handler(content, "tralivoContext");
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, nullptr));
        // From here on the view holds the content manager, so the local reference is released.
        g_object_unref(content);
        // This lets a page loaded from a file read other files.
        webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view_), TRUE);
        if (transparent_) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view_, &clear);
        }

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), hosting.width, hosting.height);
        // A transparent window also needs an RGBA visual; when the screen offers none, the window
        // keeps the default visual.
        if (transparent_) {
            gtk_widget_set_app_paintable(window_, TRUE);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
                gtk_widget_set_visual(window_, rgba);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, hosting.uri.c_str());
    }
    // Destroying the window also destroys the view it contains.
    ~HostedWebPage() { gtk_widget_destroy(window_); }
    HostedWebPage(const HostedWebPage&) = delete;
    HostedWebPage& operator=(const HostedWebPage&) = delete;

    void resize(int width, int height) { gtk_window_resize(GTK_WINDOW(window_), width, height); }

    size_t count(const std::string& message) const {
        size_t n = 0;
        // Each matching message adds 1; messages without a "message" field compare as "".
        for (const nlohmann::json& m : posted) n += m.value("message", "") == message;
        return n;
    }
    nlohmann::json last(const std::string& message) const {
        // The search runs backwards, so the most recently posted match wins; when nothing matches,
        // a JSON null is returned.
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->value("message", "") == message) return *it;
        return nullptr;
    }
    bool waitFor(const std::string& message, size_t n = 1) {
        // n counts matching messages in total, including any that were posted before the call.
        return spinUntil([&] { return count(message) >= n; });
    }

    // The value of a script as JSON (undefined reads as null).
    nlohmann::json eval(const std::string& script) {
        // The callback writes into this stack object, so eval must not return before spinUntil
        // sees done.
        struct Result {
            bool done = false;
            nlohmann::json value;
        } result;
        webkit_web_view_evaluate_javascript(
            view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
                if (value) {
                    // undefined has no JSON form, so it becomes null; text that fails to parse
                    // yields nlohmann's discarded value, since exceptions are turned off.
                    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    r->value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nullptr);
                    g_free(text);
                    g_object_unref(value);
                } else {
                    // A failed script returns an object such as {"scriptError": "..."} instead of
                    // throwing, so text() and value() return "" for a missing element.
                    r->value = nlohmann::json{{"scriptError", error ? error->message : "?"}};
                    g_clear_error(&error);
                }
                r->done = true;
            },
            &result);
        spinUntil([&] { return result.done; });
        return result.value;
    }
    // Appending "; 0" makes the completion value 0, so what the script itself evaluates to never
    // has to be turned into JSON.
    void run(const std::string& script) { eval(script + "; 0"); }

    // Returns once the page has drawn two more frames.
    void nextFrame() {
        bool done = false;
        // The call body is an async function, so its await holds back the completion callback
        // until the second animation frame has run; errors are ignored.
        webkit_web_view_call_async_javascript_function(
            view_, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                if (value) g_object_unref(value);
                *static_cast<bool*>(data) = true;
            },
            &done);
        spinUntil([&] { return done; });
    }

    std::string text(const std::string& id) {
        // The id goes inside single quotes unescaped, so it must not contain a quote or a
        // backslash.
        nlohmann::json v = eval("document.getElementById('" + id + "').textContent");
        return v.is_string() ? v.get<std::string>() : "";
    }
    std::string value(const std::string& id) {
        nlohmann::json v = eval("document.getElementById('" + id + "').value");
        return v.is_string() ? v.get<std::string>() : "";
    }
    bool visible(const std::string& id) {
        // Any ancestor with the hidden attribute makes the element count as not visible.
        return eval("(function(e){while(e){if(e.hidden)return false;e=e.parentElement}return true})"
                    "(document.getElementById('" + id + "'))") == nlohmann::json(true);
    }
    void click(const std::string& id) { run("document.getElementById('" + id + "').click()"); }

    // The visible part as a PNG (with its transparency, for a transparent page).
    bool screenshot(const std::string& path) {
        struct Shot {
            bool done = false;
            bool ok = false;
            std::string path;
        } shot{false, false, path};
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
            transparent_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* s = static_cast<Shot*>(data);
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                if (surface) {
                    // ok stays false when there is no surface or when writing the PNG fails.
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
        // A value that cannot be turned into JSON is stored as null, and messages are appended in
        // arrival order, which last() relies on.
        char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        static_cast<HostedWebPage*>(data)->posted.push_back(nlohmann::json::parse(text ? text : "null", nullptr, false));
        g_free(text);
    }

    // Kept for screenshot, which chooses its snapshot option from it.
    bool transparent_ = false;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tralivo::testing

/*
 * Wraps a WebKitWebView widget with its own user content manager, turning WebKit's signals into
 * calls on a WebView delegate and JavaScript values into Value trees. The Impl, held through a
 * shared_ptr, owns the widget and records every signal connection and message handler so the
 * destructor can undo them; each callback does nothing when no delegate is set. Script evaluation
 * and file chooser requests carry their own state and may finish after the view is gone:
 * evaluation results are then dropped, and a chooser request that is never answered is cancelled.
 */
#include "platform/linux/gtk/GtkWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {

// Null yields nothing, and inside arrays and objects such entries are left out rather than stored,
// so [1, null, 2] gives two elements.
std::optional<Value> fromJson(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<long long>());
    case nlohmann::json::value_t::number_unsigned: {
        auto u = j.get<unsigned long long>();
        // Unsigned numbers above INT64_MAX do not fit a long long and become doubles:
        // 18446744073709551615 becomes about 1.8e19, losing exactness.
        if (u > static_cast<unsigned long long>(INT64_MAX)) return Value(static_cast<double>(u));
        return Value(static_cast<long long>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array a;
        for (const auto& e : j)
            if (auto v = fromJson(e)) a.push_back(std::move(*v));
        return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it)
            if (auto v = fromJson(it.value())) d.emplace(it.key(), std::move(*v));
        return Value(std::move(d));
    }
    default: return std::nullopt;  // null, discarded
    }
}

// The JSON reading of a JavaScript value; nothing for null and undefined (and
// for what JSON cannot carry, such as functions).
std::optional<Value> readJsValue(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return std::nullopt;
    GCharPtr json(jsc_value_to_json(value, 0));
    if (!json) return std::nullopt;
    // Parsed without exceptions: malformed text gives a discarded value, checked next.
    auto parsed = nlohmann::json::parse(json.get(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return fromJson(parsed);
}

}  // namespace

struct GtkWebView::Impl {
    GObjectPtr<GtkWidget> view;  // sunk reference
    WebKitUserContentManager* contentManager = nullptr;  // owned by the view
    Delegate* delegate = nullptr;
    // Each handler sits in its own heap block, so its address, given to GLib as signal data, stays
    // valid while the vector grows.
    struct Handler {
        Impl* impl;
        std::string name;
    };
    std::vector<std::unique_ptr<Handler>> handlers;
    std::vector<gulong> signalIds;

    WebKitWebView* webView() const { return WEBKIT_WEB_VIEW(view.get()); }

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* handler = static_cast<Handler*>(data);
        if (!handler->impl->delegate) return;
        handler->impl->delegate->didReceiveScriptMessage(handler->name,
                                                         readJsValue(webkit_javascript_result_get_js_value(result)));
    }

    static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->delegate) return FALSE;
        const char* name = gdk_keyval_name(event->keyval);
        // A key with no name is offered as an empty string.
        bool deliver = impl->delegate->shouldDeliverKeyPress(WebKeyPress{name ? name : ""});
        // TRUE stops the event before WebKit sees it; FALSE lets the page receive the key.
        return deliver ? FALSE : TRUE;
    }

    static void onClose(WebKitWebView*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->delegate) impl->delegate->webViewDidClose();
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Only the finished stage of a load is reported; the earlier stages are ignored.
        if (event == WEBKIT_LOAD_FINISHED && impl->delegate) impl->delegate->didFinishLoad();
    }

    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->delegate) impl->delegate->webContentProcessDidTerminate();
    }

    // Answers the request exactly once: with the files chosen, or with a
    // cancel when the completion is dropped unanswered.
    struct FileRequest {
        GRef<WebKitFileChooserRequest> request;
        bool answered = false;
        ~FileRequest() {
            if (!answered) webkit_file_chooser_request_cancel(request.get());
        }
    };

    static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Without a delegate, FALSE leaves the request to WebKit's default handling.
        if (!impl->delegate) return FALSE;
        // Shared with the completion: if the delegate drops the completion without calling it, the
        // last reference goes and FileRequest's destructor cancels the request.
        auto pending = std::make_shared<FileRequest>();
        // Retained, because the request must outlive this signal when the delegate answers later.
        pending->request = GRef<WebKitFileChooserRequest>::retain(request);
        bool multiple = webkit_file_chooser_request_get_select_multiple(request);
        impl->delegate->runOpenPanel(multiple, [pending](std::optional<std::vector<std::string>> files) {
            // A second call does nothing, so the request is answered at most once.
            if (pending->answered) return;
            pending->answered = true;
            // No choice, or an empty one, cancels the request.
            if (!files || files->empty()) {
                webkit_file_chooser_request_cancel(pending->request.get());
                return;
            }
            std::vector<std::string> paths;
            for (const auto& f : *files) {
                GCharPtr path(g_filename_from_uri(f.c_str(), nullptr, nullptr));
                paths.push_back(path ? path.get() : f);
            }
            // Pointers into paths, which outlives the call below; WebKit takes a NULL-terminated
            // array.
            std::vector<const gchar*> list;
            for (const auto& p : paths) list.push_back(p.c_str());
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(pending->request.get(), list.data());
        });
        // TRUE tells WebKit the request is handled here, now or later.
        return TRUE;
    }
};

GtkWebView::GtkWebView() : impl_(std::make_shared<Impl>()) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    // The contentManager pointer stays usable for as long as the view holds the manager.
    g_object_unref(manager);  // the view keeps it
    // Sinking the floating reference makes this object an owner, so the widget survives being
    // removed from a container.
    impl_->view.reset(GTK_WIDGET(g_object_ref_sink(view)));
    impl_->contentManager = manager;
    Impl* impl = impl_.get();
    // Ids are kept so the destructor disconnects exactly these handlers.
    impl_->signalIds.push_back(g_signal_connect(view, "key-press-event", G_CALLBACK(Impl::onKeyPress), impl));
    impl_->signalIds.push_back(g_signal_connect(view, "close", G_CALLBACK(Impl::onClose), impl));
    impl_->signalIds.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), impl));
    impl_->signalIds.push_back(
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::onTerminated), impl));
    impl_->signalIds.push_back(
        g_signal_connect(view, "run-file-chooser", G_CALLBACK(Impl::onRunFileChooser), impl));
}

GtkWebView::~GtkWebView() {
    // Cleared first, so no delegate call happens during teardown.
    impl_->delegate = nullptr;
    for (auto id : impl_->signalIds) g_signal_handler_disconnect(impl_->view.get(), id);
    for (const auto& h : impl_->handlers) {
        // Disconnected before unregistering, so no message reaches a Handler that is about to be
        // freed with the Impl.
        g_signal_handlers_disconnect_by_data(impl_->contentManager, h.get());
        webkit_user_content_manager_unregister_script_message_handler(impl_->contentManager, h->name.c_str());
    }
    // A parent container holds its own reference; leave it to drop that.
    if (GtkWidget* parent = gtk_widget_get_parent(impl_->view.get()))
        gtk_container_remove(GTK_CONTAINER(parent), impl_->view.get());
}

void GtkWebView::setDelegate(Delegate* delegate) { impl_->delegate = delegate; }

void GtkWebView::setAllowFileAccessFromFileURLs(bool allow) {
    WebKitSettings* settings = webkit_web_view_get_settings(impl_->webView());
    webkit_settings_set_allow_file_access_from_file_urls(settings, allow);
}

void GtkWebView::renderWithoutAcceleration() {
    WebKitSettings* settings = webkit_web_view_get_settings(impl_->webView());
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void GtkWebView::addUserScriptAtDocumentEnd(const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl_->contentManager, script);
    // The manager holds the script from here, so this reference is dropped.
    webkit_user_script_unref(script);
}

void GtkWebView::addScriptMessageHandler(const std::string& name) {
    for (const auto& h : impl_->handlers)
        if (h->name == name) return;
    auto handler = std::make_unique<Impl::Handler>(Impl::Handler{impl_.get(), name});
    std::string signal = "script-message-received::" + name;
    // The detail after "::" limits the signal to messages sent to this name.
    g_signal_connect(impl_->contentManager, signal.c_str(), G_CALLBACK(Impl::onScriptMessage), handler.get());
    webkit_user_content_manager_register_script_message_handler(impl_->contentManager, name.c_str());
    impl_->handlers.push_back(std::move(handler));
}

void GtkWebView::loadFileURL(const std::filesystem::path& file) {
    GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    // g_filename_to_uri gives nothing for a relative path, and then nothing is loaded.
    if (!uri) return;
    webkit_web_view_load_uri(impl_->webView(), uri.get());
}

void GtkWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
    struct Pending {
        // Weak, so a result that arrives after the GtkWebView is destroyed is dropped instead of
        // being passed on.
        std::weak_ptr<Impl> owner;
        EvaluationCompletion completion;
    };
    auto* pending = new Pending{impl_, std::move(completion)};
    auto done = +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the Pending allocated below; it is freed on every path.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* rawError = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &rawError);
        GErrorPtr error(rawError);
        // The error and the value are owned here and freed even when no completion is called.
        GObjectPtr<JSCValue> owned(value);
        if (!pending->completion || pending->owner.expired()) return;
        if (error) {
            // An error without a message is reported as "script failed".
            pending->completion(Error{error->message ? error->message : "script failed"});
            return;
        }
        pending->completion(readJsValue(value));
    };
    // The length is passed, so the script needs no terminating NUL.
    webkit_web_view_evaluate_javascript(impl_->webView(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, done, pending);
}

void GtkWebView::setTransparentBackground() {
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl_->webView(), &transparent);
}

void GtkWebView::setBackgroundColour(const RGBAColour& colour) {
    // The components go straight into GdkRGBA, which reads them on a 0 to 1 scale.
    GdkRGBA rgba{colour.red, colour.green, colour.blue, colour.alpha};
    webkit_web_view_set_background_color(impl_->webView(), &rgba);
}

GtkWidget* GtkWebView::widget() const { return impl_->view.get(); }

}  // namespace tralivo::native

/*
 * Sends HTTP requests with libsoup 3 on the thread-default main context of the thread that created
 * the client, and reports each outcome once to a completion. The client holds a State (session,
 * context and the requests in flight) through a shared_ptr; each Request holds only a weak
 * reference to it, its own reference to the session, and a timeout source that cancels the
 * exchange. When the client is destroyed, requests still running are cancelled and orphaned:
 * libsoup still finishes them, and they free themselves without calling back.
 */
#include "platform/linux/http/SoupHttpClient.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

struct SoupHttpClient::State {
    GObjectPtr<SoupSession> session;
    GMainContext* context = nullptr;
    // Not owned: each Request removes itself through forget() when it ends, or the destructor
    // clears the list.
    std::vector<Request*> inFlight;
};

// One exchange. It lives until libsoup reports the end, even when the client
// is gone by then (it is then orphaned: nothing is called back).
struct SoupHttpClient::Request {
    // Weak, so a request that ends after the client has gone finds no list to leave.
    std::weak_ptr<State> state;
    // Keeps the session alive while the exchange runs, also after the client is gone.
    GRef<SoupSession> session;
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable;
    GSource* timeout = nullptr;
    bool timedOut = false;
    bool orphaned = false;
    Completion completion;

    void stopTimeout() {
        if (!timeout) return;
        g_source_destroy(timeout);
        g_source_unref(timeout);
        timeout = nullptr;
    }
    void forget() {
        if (auto s = state.lock()) std::erase(s->inFlight, this);
    }
};

namespace {

gboolean onTimeout(gpointer data) {
    auto* r = static_cast<SoupHttpClient::Request*>(data);
    // Marked before cancelling, so the finish callback reports a timeout rather than the
    // cancellation.
    r->timedOut = true;
    g_cancellable_cancel(r->cancellable.get());
    return G_SOURCE_REMOVE;
}

}  // namespace

SoupHttpClient::SoupHttpClient() : state_(std::make_shared<State>()) {
    // Timeouts and failure reports are attached to this context; the destructor releases it.
    state_->context = g_main_context_ref_thread_default();
    // No proxy from the environment: the client talks to the suite's own
    // services, usually on loopback.
    state_->session.reset(soup_session_new_with_options("proxy-resolver", nullptr, nullptr));
}

SoupHttpClient::~SoupHttpClient() {
    for (Request* r : state_->inFlight) {
        r->orphaned = true;
        // Completions are dropped now, so nothing they capture is called after the client is gone.
        r->completion = nullptr;
        r->stopTimeout();
        g_cancellable_cancel(r->cancellable.get());
    }
    state_->inFlight.clear();
    g_main_context_unref(state_->context);
}

void SoupHttpClient::send(HttpRequest request, Completion completion) {
    auto* r = new Request;
    r->state = state_;
    r->session = GRef<SoupSession>::retain(state_->session.get());
    r->completion = std::move(completion);
    r->cancellable.reset(g_cancellable_new());

    SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
    if (!message) {
        // Reported from the loop like every other outcome, never from inside send().
        struct Failure {
            Completion completion;
            std::string url;
        };
        // The Failure owns the completion; the destroy notify frees it once the callback has run.
        auto* f = new Failure{std::move(r->completion), request.url};
        delete r;
        g_main_context_invoke_full(
            state_->context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* f = static_cast<Failure*>(data);
                if (f->completion) f->completion(Error{"unsupported URL: " + f->url});
                return G_SOURCE_REMOVE;
            },
            f, [](gpointer data) { delete static_cast<Failure*>(data); });
        return;
    }
    r->message.reset(message);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    // Appended, so a name given twice is sent twice.
    for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!request.body.empty()) {
        GBytes* body = g_bytes_new(request.body.data(), request.body.size());
        soup_message_set_request_body_from_bytes(message, nullptr, body);
        g_bytes_unref(body);
    }

    // The timeout's count times 1000, rounded up and never below 0: 2.5 gives 2500 ms, 0.0004
    // gives 1 ms, a negative count gives 0.
    auto ms = static_cast<guint>(std::max(0.0, std::ceil(request.timeout.count() * 1000)));
    r->timeout = g_timeout_source_new(ms);
    g_source_set_callback(r->timeout, onTimeout, r, nullptr);
    g_source_attach(r->timeout, state_->context);
    state_->inFlight.push_back(r);

    soup_session_send_and_read_async(
        state_->session.get(), message, G_PRIORITY_DEFAULT, r->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Request*>(data);
            GError* raw = nullptr;
            GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw);
            GErrorPtr error(raw);
            // The timeout is stopped and the request taken off the list first, whatever the
            // outcome.
            r->stopTimeout();
            r->forget();
            // Moved out, so the request holds no completion once it has been called.
            Completion completion = std::move(r->completion);
            if (!r->orphaned && completion) {
                if (error) {
                    completion(Error{r->timedOut ? std::string(kHttpTimeoutDescription) : std::string(error->message)});
                } else {
                    HttpResponse response;
                    response.statusCode = static_cast<int>(soup_message_get_status(r->message.get()));
                    SoupMessageHeadersIter iter;
                    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(r->message.get()));
                    const char* name = nullptr;
                    const char* value = nullptr;
                    while (soup_message_headers_iter_next(&iter, &name, &value)) response.headers.emplace_back(name, value);
                    if (bytes) {
                        gsize size = 0;
                        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                        if (data) response.body.assign(data, size);
                    }
                    completion(std::move(response));
                }
            }
            if (bytes) g_bytes_unref(bytes);
            // Each request is freed here, whether it was orphaned or not.
            delete r;
        },
        r);
}

}  // namespace tralivo::native

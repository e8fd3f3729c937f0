#include "service/http/HttpServer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/base/Log.h"
#include "service/engine/WorkerPool.h"

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::service {

namespace {

using native::GObjectPtr;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const char* header(SoupServerMessage* message, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

}  // namespace

struct HttpServer::Private {
    ServiceApi& api;
    HttpServerOptions options;
    GObjectPtr<SoupServer> server;
    GMainContext* context = nullptr;
    int port = 0;
    std::vector<std::string> allowedHosts;
    size_t inFlight = 0;  // main context only
    std::unique_ptr<WorkerPool> workers;
    // Set on shutdown; slow jobs finishing later drop their reply.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Private(ServiceApi& api, HttpServerOptions options) : api(api), options(std::move(options)) {}

    bool originAllowed(const char* origin) const {
        if (!origin) return true;  // not a browser, or a same-origin GET
        if (std::string(origin) == "null") return true;
        return std::find(options.allowedOrigins.begin(), options.allowedOrigins.end(), origin) !=
               options.allowedOrigins.end();
    }

    void respond(SoupServerMessage* message, const ApiResponse& response) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        if (const char* origin = header(message, "Origin"); origin && originAllowed(origin)) {
            soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
            soup_message_headers_replace(headers, "Vary", "Origin");
        }
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        soup_server_message_set_response(message, "application/json; charset=utf-8", SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
    }

    void refuse(SoupServerMessage* message, int status, const std::string& why) {
        // The body, if any, is read and thrown away, never kept.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
        respond(message, ServiceApi::error(status, why));
    }

    // The server would read a declared body to its end before answering,
    // however large: take the connection over, answer, and close it.
    static void refuseUnread(SoupServerMessage* message, int status, const std::string& why) {
        GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(message));
        if (!stream) return;
        std::string body = ServiceApi::error(status, why).body;
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(static_cast<guint>(status)) +
                            "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        GOutputStream* output = g_io_stream_get_output_stream(stream.get());
        g_output_stream_write_all(output, reply.data(), reply.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(stream.get(), nullptr, nullptr);
    }

    static void early(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<Private*>(data);
        const char* host = header(message, "Host");
        if (!host || std::find(self->allowedHosts.begin(), self->allowedHosts.end(), lowercase(host)) ==
                         self->allowedHosts.end()) {
            self->refuse(message, 403, "Host not allowed: this service answers only at its loopback address");
            return;
        }
        if (!self->originAllowed(header(message, "Origin"))) {
            self->refuse(message, 403, "Origin not allowed");
            return;
        }
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF) {
            self->refuse(message, 411, "A request body needs a Content-Length");
            return;
        }
        if (encoding == SOUP_ENCODING_CONTENT_LENGTH) {
            goffset length = soup_message_headers_get_content_length(headers);
            size_t limit = self->api.limits().maximumBodyBytes;
            if (length < 0 || static_cast<guint64>(length) > limit) {
                refuseUnread(message, 413, "Request body too large: the limit is " + std::to_string(limit) + " bytes");
            }
        }
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Private*>(data);
        const char* method = soup_server_message_get_method(message);
        if (std::string(method) == "OPTIONS") {
            // A browser's preflight; the origin was checked before.
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type");
            soup_message_headers_replace(headers, "Access-Control-Max-Age", "600");
            if (const char* origin = header(message, "Origin")) {
                soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
                soup_message_headers_replace(headers, "Vary", "Origin");
            }
            soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
            return;
        }
        ApiRequest request;
        request.method = method;
        request.path = path;
        GUri* uri = soup_server_message_get_uri(message);
        if (const char* query = g_uri_get_query(uri)) request.query = query;
        if (const char* type = header(message, "Content-Type")) request.contentType = type;
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        if (bytes) request.body.assign(bytes, size);
        g_bytes_unref(body);

        if (!ServiceApi::isSlow(request)) {
            self->respond(message, self->api.handle(request));
            return;
        }
        if (self->inFlight >= self->options.maximumConcurrentRequests) {
            self->respond(message, ServiceApi::error(429, "Too many requests in progress; try again shortly"));
            return;
        }
        ++self->inFlight;
        soup_server_message_pause(message);
        g_object_ref(message);
        self->workers->post([self, message, request = std::move(request), alive = self->alive] {
            auto* reply = new Reply{self, message, self->api.handle(request), alive};
            g_main_context_invoke_full(self->context, G_PRIORITY_DEFAULT, &Private::complete, reply,
                                       [](gpointer data) { delete static_cast<Reply*>(data); });
        });
    }

    struct Reply {
        Private* self;
        SoupServerMessage* message;  // a reference held while paused
        ApiResponse response;
        std::shared_ptr<std::atomic<bool>> alive;
    };

    static gboolean complete(gpointer data) {
        auto* reply = static_cast<Reply*>(data);
        if (reply->alive->load()) {
            --reply->self->inFlight;
            reply->self->respond(reply->message, reply->response);
            soup_server_message_unpause(reply->message);
        }
        g_object_unref(reply->message);
        return G_SOURCE_REMOVE;
    }
};

HttpServer::HttpServer(ServiceApi& api, HttpServerOptions options)
    : d_(std::make_unique<Private>(api, std::move(options))) {}

HttpServer::~HttpServer() {
    shutdown();
}

Result<int> HttpServer::listen() {
    d_->context = g_main_context_ref_thread_default();
    d_->server.reset(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", "tralivo-service", nullptr)));
    soup_server_add_early_handler(d_->server.get(), nullptr, &Private::early, d_.get(), nullptr);
    soup_server_add_handler(d_->server.get(), nullptr, &Private::handle, d_.get(), nullptr);

    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(d_->options.port)));
    GError* error = nullptr;
    if (!soup_server_listen(d_->server.get(), address.get(), static_cast<SoupServerListenOptions>(0), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{"cannot listen on 127.0.0.1:" + std::to_string(d_->options.port) + ": " + message};
    }
    GSList* uris = soup_server_get_uris(d_->server.get());
    if (uris) d_->port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    std::string port = std::to_string(d_->port);
    d_->allowedHosts = {"127.0.0.1:" + port, "localhost:" + port};
    d_->workers = std::make_unique<WorkerPool>(d_->options.maximumConcurrentRequests);
    return d_->port;
}

void HttpServer::shutdown() {
    if (!d_->server) return;
    soup_server_disconnect(d_->server.get());
    // Jobs still running finish (the translator has been told to give up);
    // their replies find the server gone.
    d_->alive->store(false);
    d_->workers.reset();
    // Deliver (and drop) the replies they queued, releasing their messages.
    while (g_main_context_pending(d_->context)) g_main_context_iteration(d_->context, FALSE);
    d_->server.reset();
    g_main_context_unref(d_->context);
    d_->context = nullptr;
}

}  // namespace tralivo::service

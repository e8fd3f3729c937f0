/*
 * Serves the ServiceApi over HTTP on the IPv4 loopback address, with libsoup answering requests
 * but not accepting connections. Each accepted connection is kept in a map keyed by "address:port"
 * and watched until its request head is complete in the socket (peeked, not read). The head is
 * then checked, and the connection is handed to libsoup for a single request through a stream view
 * that does not own the descriptor. libsoup's signals move the connection through head, body, busy
 * and idle phases, each with its own deadline, which a periodic sweep enforces before dropping
 * closed entries. The early handler vets Host, header key, body encoding and size before any body
 * is read. The main handler answers quick requests inline and slow ones on a WorkerPool,
 * delivering their replies back on the main context.
 */
#include "service/http/HttpServer.h"

#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "base/Ascii.h"
#include "base/Log.h"
#include "service/engine/WorkerPool.h"

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::service {

namespace {

using native::GObjectPtr;

// Returns the first value of the named request header, or null when absent.
const char* header(SoupServerMessage* message, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

// "address:port" of a socket address: a connection's key, the same whether
// it comes from the accepted socket or from libsoup's message.
std::string addressKey(GSocketAddress* address, bool withPort = true) {
    // Non-internet addresses give an empty key, which incoming() refuses.
    if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    native::GCharPtr host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
    std::string key = host.get();
    // Without the port the key is just the host, which identifies a client across its several
    // connections.
    if (withPort) key += ":" + std::to_string(g_inet_socket_address_get_port(inet));
    return key;
}

constexpr const char* kKeyRefusal =
    "Origin not allowed: a browser page must send the suite's key (api_key or X-Tralivo-Key)";

// Builds a complete HTTP/1.1 response by hand, with the API's JSON error body, its Content-Length
// and Connection: close, for a stream libsoup is not writing to.
std::string rawReply(int status, const std::string& why) {
    std::string body = ServiceApi::error(status, why).body;
    return "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(static_cast<guint>(status)) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers on a connection libsoup does not (or no longer) drive, and closes it.
void replyAndClose(GIOStream* stream, int status, const std::string& why) {
    std::string reply = rawReply(status, why);
    GOutputStream* output = g_io_stream_get_output_stream(stream);
    // The stream is closed whether or not the write went through.
    g_output_stream_write_all(output, reply.data(), reply.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
}

bool isTokenCharacter(unsigned char c) {
    // The token characters of HTTP header names and methods: letters, digits and the listed
    // punctuation.
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The problem with a complete request head, if any, as an HTTP status and a
// reason. Only what libsoup would refuse with an empty 400 is checked here.
std::pair<int, std::string> headProblem(std::string_view head) {
    // The head passed in ends with the CRLF of its last header line, so the request line always
    // has an end.
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t firstSpace = requestLine.find(' ');
    size_t lastSpace = requestLine.rfind(' ');
    // The line needs a nonempty method, a nonempty target and a version, separated by spaces: "GET
    // / HTTP/1.1" has its first space at 3 and its last at 5. "GET /" has one space, and "GET
    // HTTP/1.1" has an empty target between adjacent spaces.
    if (firstSpace == std::string_view::npos || firstSpace == 0 || lastSpace == firstSpace ||
        lastSpace == firstSpace + 1) {
        return {400, "Malformed request line"};
    }
    for (char c : requestLine.substr(0, firstSpace)) {
        if (!isTokenCharacter(static_cast<unsigned char>(c))) return {400, "Malformed request method"};
    }
    std::string_view version = requestLine.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return {505, "Only HTTP/1.0 and HTTP/1.1 are spoken here"};
    // libsoup refuses a path whose escapes decode to a ".." segment.
    std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    // The query is cut off before decoding, so only the path is checked for escaped segments.
    std::string_view rawPath = target.substr(0, target.find('?'));
    if (rawPath.find('%') != std::string_view::npos) {
        std::string path = percentDecoded(rawPath);
        // For example "/a/%2e%2e/b" decodes to "/a/../b" and "/a/%2E%2E" to "/a/..", and both are
        // refused here with a reason rather than by libsoup with an empty body.
        if (path.find("/../") != std::string::npos || (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
            return {400, "Malformed request target: an escaped \"..\" segment"};
        }
    }
    // Header lines start after the request line's CRLF.
    size_t position = lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(position, end - position);
        position = end + 2;
        if (line.empty()) break;
        size_t colon = line.find(':');
        // A colon in first place would leave an empty header name.
        if (colon == std::string_view::npos || colon == 0) return {400, "Malformed header line"};
        for (char c : line.substr(0, colon)) {
            if (!isTokenCharacter(static_cast<unsigned char>(c))) return {400, "Malformed header name"};
        }
        std::string name = asciiLowercase(std::string(line.substr(0, colon)));
        if (name == "content-length") {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            // Digits only, at most 18 of them, so the value always fits in a signed 64-bit length
            // (the largest 19-digit values would not).
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos) {
                return {400, "Malformed Content-Length"};
            }
        }
    }
    // Status 0 means the head has none of these problems.
    return {0, {}};
}

}  // namespace


// One accepted connection, from its acceptance until it is closed.
struct Connection {
    // The phase decides what the sweep does when the deadline passes: a late head gets a 408, and
    // an idle or busy connection is closed or cut.
    enum class Phase {
        Head,  // waiting for a request head (before libsoup takes over: all of it)
        Body,  // head read, body still coming
        Busy,  // request being answered: no time limit here
        Idle,  // answered, kept alive for the next request
    };

    // Back pointer used by the static source callbacks, which receive only the connection.
    HttpServer::Private* server = nullptr;
    GObjectPtr<GSocketConnection> stream;
    std::string client;  // the peer's address, without port
    // True from handover to libsoup until the next head begins; while false, this code owns all
    // reading of the socket.
    bool handedOver = false;  // libsoup reads it
    Phase phase = Phase::Head;
    // Set per phase from headerTimeout, bodyTimeout or idleTimeout; the sweep treats 0 as no
    // limit.
    gint64 deadline = 0;  // monotonic µs, 0 for none
    // The one pending GSource for this connection, socket watch or retry timer, with a reference
    // of its own; replacing it always goes through stopWatching().
    GSource* watch = nullptr;
    // The backoff delay while a partial head waits for more bytes; reset to 0 for each new
    // request.
    guint retryDelayMs = 0;
    // Set when the sweep cut a busy connection with shutdown(); the descriptor is closed once
    // libsoup finishes or after a grace second.
    bool shutDown = false;  // cut off while libsoup had it

    // Destroying the pending source ensures no callback runs later with a pointer to a freed
    // connection.
    ~Connection() { stopWatching(); }

    GSocket* socket() const { return g_socket_connection_get_socket(stream.get()); }
    // libsoup closes only its non-owning view, so the socket's own state is checked as well as the
    // stream's.
    bool closed() const { return g_io_stream_is_closed(G_IO_STREAM(stream.get())) || g_socket_is_closed(socket()); }
    void close() { g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr); }
    void stopWatching() {
        if (watch) {
            // Destroying detaches the source from its context; the unref then drops this
            // connection's reference.
            g_source_destroy(watch);
            g_source_unref(watch);
            watch = nullptr;
        }
    }
};

struct HttpServer::Private {
    ServiceApi& api;
    HttpServerOptions options;
    GObjectPtr<SoupServer> server;
    GObjectPtr<GSocketService> listener;
    // By "address:port" of the peer. Entries are dropped by the sweep once
    // closed; every watch source dies with its entry.
    std::map<std::string, std::unique_ptr<Connection>> connections;
    guint sweepSource = 0;
    // The thread-default context at listen(): all sources, signals and replies run there, which is
    // why connections and inFlight need no lock.
    GMainContext* context = nullptr;
    int port = 0;
    // The exact Host values accepted, lowercased, filled in by listen() with the bound port.
    std::vector<std::string> allowedHosts;
    // Slow requests handed to workers and not yet answered; capped by maximumConcurrentRequests.
    size_t inFlight = 0;  // main context only
    std::unique_ptr<WorkerPool> workers;
    // Set on shutdown; slow jobs finishing later drop their reply.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Private(ServiceApi& api, HttpServerOptions options) : api(api), options(std::move(options)) {}

    bool configuredOrigin(const char* origin) const {
        // An exact string match against the origins given in the options.
        return std::find(options.allowedOrigins.begin(), options.allowedOrigins.end(), origin) !=
               options.allowedOrigins.end();
    }

    bool keyMatches(std::string_view key) const {
        const std::string& expected = options.accessKey;
        // An empty configured key matches nothing, so browser pages then need a configured origin.
        // A wrong length returns early; equal lengths are compared over every byte without
        // stopping at the first difference.
        if (expected.empty() || key.size() != expected.size()) return false;
        unsigned char difference = 0;
        for (size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(key[i] ^ expected[i]);
        return difference == 0;
    }

    // A request without Origin comes from a native client on this machine;
    // one from a browser page only with the suite's key (or from an origin
    // configured on the command line).
    static constexpr const char* kAuthorized = "tralivo-authorized";
    // The key of a request's headers: X-Tralivo-Key, or for a download the
    // Authorization header, whose whole value is the key (how a host of the
    // suite's pages fetches a translated document).
    static const char* headerKey(SoupServerMessage* message) {
        if (const char* key = header(message, "X-Tralivo-Key")) return key;
        const char* path = g_uri_get_path(soup_server_message_get_uri(message));
        // Authorization counts as a key only for paths that start with the download prefix;
        // elsewhere only X-Tralivo-Key does.
        if (path && std::string_view(path).rfind(ServiceApi::kDownloadPrefix, 0) == 0) return header(message, "Authorization");
        return nullptr;
    }

    bool authorizeByHeaders(SoupServerMessage* message) const {
        const char* origin = header(message, "Origin");
        const char* key = headerKey(message);
        // No Origin header means a non-browser client, which is authorized without a key.
        bool authorized = !origin || configuredOrigin(origin) || (key && keyMatches(key));
        if (authorized) g_object_set_data(G_OBJECT(message), kAuthorized, GINT_TO_POINTER(1));
        return authorized;
    }
    static bool isAuthorized(SoupServerMessage* message) {
        return g_object_get_data(G_OBJECT(message), kAuthorized) != nullptr;
    }

    static gint64 now() { return g_get_monotonic_time(); }
    // Converts to the monotonic microseconds of g_get_monotonic_time: a delay of 5000 ms gives now
    // + 5,000,000.
    static gint64 after(std::chrono::milliseconds delay) { return now() + delay.count() * 1000; }

    Connection* connectionOf(SoupServerMessage* message) {
        // The key is built from libsoup's remote address in the same form as in incoming(), so it
        // finds the entry of the accepted socket.
        auto found = connections.find(addressKey(soup_server_message_get_remote_address(message)));
        return found == connections.end() ? nullptr : found->second.get();
    }

    static gboolean incoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer data) {
        auto* self = static_cast<Private*>(data);
        GObjectPtr<GSocketAddress> remote(g_socket_connection_get_remote_address(stream, nullptr));
        std::string key = addressKey(remote.get());
        std::string client = addressKey(remote.get(), false);
        // Only connections still open count toward the per-client limit; closed ones may wait in
        // the map for the sweep.
        size_t fromClient = 0;
        for (const auto& [_, connection] : self->connections) {
            if (connection->client == client && !connection->closed()) ++fromClient;
        }
        // A non-internet peer (empty key) or one at its connection limit gets a 503 and is closed
        // before any record is kept. Returning TRUE tells the service the connection was handled.
        if (key.empty() || fromClient >= self->options.maximumConnectionsPerClient) {
            replyAndClose(G_IO_STREAM(stream), 503, "Too many connections from this client");
            return TRUE;
        }
        auto connection = std::make_unique<Connection>();
        connection->server = self;
        // The map entry holds its own reference to the connection, so it outlives this signal.
        connection->stream.reset(G_SOCKET_CONNECTION(g_object_ref(stream)));
        connection->client = client;
        // The whole head, from acceptance on, must arrive within headerTimeout.
        connection->deadline = after(self->options.headerTimeout);
        g_socket_set_blocking(connection->socket(), FALSE);
        // libsoup writes a reply's head and body separately: without this the
        // body waits for the client's delayed acknowledgement.
        g_socket_set_option(connection->socket(), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        Connection* raw = connection.get();
        self->connections[key] = std::move(connection);
        watchForHead(raw);
        return TRUE;
    }

    // Before libsoup takes a connection: wait until its first request head is
    // whole (peeked, not read), then check it.
    static void watchForHead(Connection* connection) {
        connection->stopWatching();
        // Input readiness also fires on hang-up, which checkHead detects as a zero-byte peek.
        connection->watch = g_socket_create_source(connection->socket(), G_IO_IN, nullptr);
        g_source_set_callback(connection->watch, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                                  checkHead(static_cast<Connection*>(data));
                                  // The watch stays installed; checkHead replaces or stops it when
                                  // it decides.
                                  return G_SOURCE_CONTINUE;
                              }), connection, nullptr);
        g_source_attach(connection->watch, connection->server->context);
    }

    static void checkHead(Connection* connection) {
        Private* self = connection->server;
        if (connection->closed()) return;
        // One byte more than the limit is peeked, so a head longer than the limit shows as more
        // than maximumHeadBytes bytes without its end.
        std::string head(self->options.maximumHeadBytes + 1, '\0');
        // MSG_PEEK leaves the bytes in the socket for libsoup to read after the handover.
        ssize_t n = ::recv(g_socket_get_fd(connection->socket()), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
        // A wake-up with nothing to read yet just keeps the watch.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Zero means the peer hung up; other errors end the connection too. The sweep later drops
        // the entry.
        if (n <= 0) {
            connection->stopWatching();
            connection->close();
            return;
        }
        head.resize(static_cast<size_t>(n));
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (head.size() > self->options.maximumHeadBytes) {
                connection->stopWatching();
                // No CRLF at all in the peeked bytes means the request line alone is over the
                // limit (414); otherwise the headers are (431).
                bool lineTooLong = head.find("\r\n") == std::string::npos;
                replyAndClose(G_IO_STREAM(connection->stream.get()), lineTooLong ? 414 : 431,
                              std::string(lineTooLong ? "Request line" : "Request head") + " too long: the limit is " +
                                  std::to_string(self->options.maximumHeadBytes) +
                                  " bytes; send long texts in a POST body");
                return;
            }
            // Part of a head: the data stays readable, so look again shortly
            // rather than spin on it.
            connection->stopWatching();
            // The delay doubles from 5 ms up to a cap of 200 ms: 5, 10, 20, 40, 80, 160, 200,
            // 200... The header deadline still bounds the total wait through the sweep.
            connection->retryDelayMs = std::min<guint>(std::max<guint>(connection->retryDelayMs * 2, 5), 200);
            connection->watch = g_timeout_source_new(connection->retryDelayMs);
            g_source_set_callback(connection->watch, +[](gpointer data) -> gboolean {
                auto* waiting = static_cast<Connection*>(data);
                // This source ends by returning; a socket watch replaces it.
                g_source_unref(waiting->watch);
                waiting->watch = nullptr;
                watchForHead(waiting);
                return G_SOURCE_REMOVE;
            }, connection, nullptr);
            g_source_attach(connection->watch, self->context);
            return;
        }
        // The watch is stopped before the handover so this code no longer reacts to the socket
        // that libsoup will read.
        connection->stopWatching();
        // The head is checked up to the CRLF ending its last header line, without the blank line.
        if (auto [status, why] = headProblem(std::string_view(head).substr(0, end + 2)); status != 0) {
            replyAndClose(G_IO_STREAM(connection->stream.get()), status, why);
            return;
        }
        connection->handedOver = true;
        // libsoup gets one request at a time, on a view of the socket whose
        // closing leaves the socket open: it answers and lets go (it keeps
        // nothing alive without a listener of its own), and the connection
        // comes back here to wait for the next request or the client's
        // hang-up. libsoup 3.2 loses connections it keeps alive itself.
        int fd = g_socket_get_fd(connection->socket());
        // FALSE keeps the descriptor open when libsoup closes these streams, so the connection can
        // come back for another request.
        GObjectPtr<GInputStream> input(g_unix_input_stream_new(fd, FALSE));
        GObjectPtr<GOutputStream> output(g_unix_output_stream_new(fd, FALSE));
        GObjectPtr<GIOStream> view(g_simple_io_stream_new(input.get(), output.get()));
        GObjectPtr<GSocketAddress> local(g_socket_connection_get_local_address(connection->stream.get(), nullptr));
        GObjectPtr<GSocketAddress> remote(g_socket_connection_get_remote_address(connection->stream.get(), nullptr));
        GError* error = nullptr;
        // libsoup reads and answers one request on the view. The request signals below then find
        // this connection by its peer address.
        if (!soup_server_accept_iostream(self->server.get(), view.get(), local.get(), remote.get(), &error)) {
            Log::write(std::string("tralivo-service: cannot serve a connection: ") + (error ? error->message : "?"));
            g_clear_error(&error);
            connection->close();
        }
    }

    // Between requests: a client that hangs up is closed at once.
    static void watchWhileIdle(Connection* connection) {
        connection->stopWatching();
        connection->watch = g_socket_create_source(connection->socket(), G_IO_IN, nullptr);
        g_source_set_callback(connection->watch, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                                  auto* idle = static_cast<Connection*>(data);
                                  char byte;
                                  // An already closed connection skips the peek (its descriptor
                                  // may be gone) with n = 1 and takes the closed branch below.
                                  ssize_t n = idle->closed() ? 1 : ::recv(g_socket_get_fd(idle->socket()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                                  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
                                  if (idle->closed()) {
                                      // libsoup closed it; the sweep drops it.
                                  } else if (n <= 0) {
                                      // A hang-up (zero) or an error closes the connection between
                                      // requests.
                                      idle->close();
                                  } else {
                                      // The next request is coming: its head has the header time.
                                      idle->phase = Connection::Phase::Head;
                                      idle->handedOver = false;
                                      idle->retryDelayMs = 0;
                                      idle->deadline = after(idle->server->options.headerTimeout);
                                      // This source ends by returning G_SOURCE_REMOVE, so its
                                      // reference is dropped before watchForHead installs a new
                                      // watch.
                                      g_source_unref(idle->watch);
                                      idle->watch = nullptr;
                                      watchForHead(idle);
                                      // The new request's bytes are already there, so the head is
                                      // checked at once rather than waiting for another wake-up.
                                      checkHead(idle);
                                      return G_SOURCE_REMOVE;
                                  }
                                  // In the closed and hang-up cases nothing watches the connection
                                  // afterwards; the sweep drops it.
                                  g_source_unref(idle->watch);
                                  idle->watch = nullptr;
                                  return G_SOURCE_REMOVE;
                              }), connection, nullptr);
        g_source_attach(connection->watch, connection->server->context);
    }

    static void requestAborted(SoupServer*, SoupServerMessage* message, gpointer data) {
        // When libsoup gives up a request, the connection is closed too instead of being waited
        // on.
        if (Connection* connection = static_cast<Private*>(data)->connectionOf(message)) {
            connection->stopWatching();
            connection->close();
        }
    }

    static void requestRead(SoupServer*, SoupServerMessage* message, gpointer data) {
        if (Connection* connection = static_cast<Private*>(data)->connectionOf(message)) {
            // The body is fully read: answering, possibly on a worker, has no time limit here.
            connection->phase = Connection::Phase::Busy;
            connection->deadline = 0;
        }
    }

    static void requestFinished(SoupServer*, SoupServerMessage* message, gpointer data) {
        auto* self = static_cast<Private*>(data);
        Connection* connection = self->connectionOf(message);
        // A connection cut or closed earlier needs nothing more; the sweep drops it.
        if (!connection || connection->closed()) return;
        if (connection->shutDown) {
            // libsoup has let go of the request, so the descriptor of a connection cut by the
            // sweep can now be closed.
            connection->close();
            return;
        }
        SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
        SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
        // HTTP/1.1 stays open unless either side said close. HTTP/1.0 stays open only with an
        // explicit keep-alive: a 1.0 request without a Connection header is closed after its
        // reply.
        bool keepAlive = !soup_message_headers_header_contains(request, "Connection", "close") &&
                         !soup_message_headers_header_contains(response, "Connection", "close") &&
                         (soup_server_message_get_http_version(message) == SOUP_HTTP_1_1 ||
                          soup_message_headers_header_contains(request, "Connection", "keep-alive"));
        if (!keepAlive) {
            // libsoup has written the whole reply by now.
            connection->stopWatching();
            connection->close();
            return;
        }
        connection->phase = Connection::Phase::Idle;
        // A kept-alive connection must start its next request within idleTimeout.
        connection->deadline = after(self->options.idleTimeout);
        watchWhileIdle(connection);
    }

    // Drops closed connections and closes those past their deadline.
    static gboolean sweep(gpointer data) {
        auto* self = static_cast<Private*>(data);
        gint64 current = now();
        for (auto it = self->connections.begin(); it != self->connections.end();) {
            Connection& connection = *it->second;
            // Busy connections have deadline 0 and are never timed out.
            if (!connection.closed() && connection.deadline != 0 && current >= connection.deadline) {
                connection.stopWatching();
                if (!connection.handedOver) {
                    // A head still arriving belongs to this code alone, so it gets a raw 408.
                    replyAndClose(G_IO_STREAM(connection.stream.get()), 408, "The request head took too long");
                } else if (connection.phase == Connection::Phase::Idle || connection.shutDown) {
                    connection.close();
                } else {
                    // libsoup still reads from the descriptor: closing it now
                    // could hand its number, and libsoup's reads, to the next
                    // connection. Cut the connection; libsoup gives up the
                    // request, and the descriptor is closed then (or after a
                    // grace second).
                    ::shutdown(g_socket_get_fd(connection.socket()), SHUT_RDWR);
                    connection.shutDown = true;
                    // One second later, if libsoup has still not finished, the next sweep closes
                    // it through the shutDown case above.
                    connection.deadline = current + G_USEC_PER_SEC;
                }
            }
            if (connection.closed()) {
                // Erasing destroys the Connection, whose destructor removes any pending source.
                it = self->connections.erase(it);
            } else {
                ++it;
            }
        }
        return G_SOURCE_CONTINUE;
    }

    void respond(SoupServerMessage* message, const ApiResponse& response) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        // CORS headers go only to authorized browser requests, echoing their own Origin. Vary
        // tells caches the answer depends on it.
        if (const char* origin = header(message, "Origin"); origin && isAuthorized(message)) {
            soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
            soup_message_headers_replace(headers, "Vary", "Origin");
            // A page may read a download's suggested name.
            if (!response.headers.empty()) {
                std::string names;
                // The names are joined with ", ": headers A and B give "A, B", so the page's
                // script may read them.
                for (const auto& [name, _] : response.headers) names += (names.empty() ? "" : ", ") + name;
                soup_message_headers_replace(headers, "Access-Control-Expose-Headers", names.c_str());
            }
        }
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        // SOUP_MEMORY_COPY makes libsoup keep its own copy, since the ApiResponse may be freed
        // right after (a Reply is deleted once complete() returns).
        soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
    }

    void refuse(SoupServerMessage* message, int status, const std::string& why) {
        // The body, if any, is read and thrown away, never kept.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
        // Connection: close makes requestFinished close the connection once the refusal is
        // written.
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
        respond(message, ServiceApi::error(status, why));
    }

    // The server would read a declared body to its end before answering,
    // however large: take the connection over, answer, and close it.
    void refuseUnread(SoupServerMessage* message, int status, const std::string& why) {
        // The record is looked up first, then closed as well, since the stolen stream is only a
        // view and closing it leaves the socket open.
        Connection* connection = connectionOf(message);
        // Stealing takes the stream from libsoup, so it neither reads the declared body nor writes
        // a reply of its own.
        GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(message));
        if (stream) replyAndClose(stream.get(), status, why);
        if (connection) {
            connection->stopWatching();
            connection->close();
        }
    }

    // Runs once the request headers are in, before any body is read.
    static void early(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<Private*>(data);
        if (Connection* connection = self->connectionOf(message)) {
            connection->phase = Connection::Phase::Body;
            // The body must arrive within bodyTimeout.
            connection->deadline = after(self->options.bodyTimeout);
        }
        const char* host = header(message, "Host");
        if (!host || std::find(self->allowedHosts.begin(), self->allowedHosts.end(), asciiLowercase(host)) ==
                         self->allowedHosts.end()) {
            self->refuse(message, 403, "Host not allowed: this service answers only at its loopback address");
            return;
        }
        // A wrong key in the header is refused at once; without one, the
        // body may still carry it ("api_key"), checked once read. A
        // preflight never carries it, and reveals nothing.
        bool preflight = std::string(soup_server_message_get_method(message)) == "OPTIONS";
        // Refused here only when a key header is present and wrong. With no key header the request
        // goes on, to be checked against the body's key in handle(), and a preflight OPTIONS is
        // never refused here.
        if (!self->authorizeByHeaders(message) && !preflight && headerKey(message)) {
            self->refuse(message, 403, kKeyRefusal);
            return;
        }
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        bool post = std::string(soup_server_message_get_method(message)) == "POST";
        // Chunked bodies, bodies ended by closing, and POSTs without Content-Length are refused
        // with 411 before any of the body is read.
        if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
            (post && encoding != SOUP_ENCODING_CONTENT_LENGTH)) {
            // Not read: a chunked body may never end.
            self->refuseUnread(message, 411, "A request body needs a Content-Length");
            return;
        }
        if (encoding == SOUP_ENCODING_CONTENT_LENGTH) {
            goffset length = soup_message_headers_get_content_length(headers);
            // Documents have a limit of their own.
            const char* path = g_uri_get_path(soup_server_message_get_uri(message));
            // Only /translate_file uses the document limit; every other path uses the general body
            // limit.
            size_t limit = path && std::string_view(path) == "/translate_file" ? self->api.limits().maximumDocumentBytes
                                                                               : self->api.limits().maximumBodyBytes;
            // A negative length or one over the limit is refused with 413 before its bytes are
            // read.
            if (length < 0 || static_cast<guint64>(length) > limit) {
                self->refuseUnread(message, 413, "Request body too large: the limit is " + std::to_string(limit) + " bytes");
            }
        }
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Private*>(data);
        const char* method = soup_server_message_get_method(message);
        // Preflight answers allow the listed methods and headers for 600 seconds and echo any
        // Origin, since early() has already let only this case pass without a key.
        if (std::string(method) == "OPTIONS") {
            // A browser's preflight; the origin was checked before.
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            soup_message_headers_replace(headers, "Access-Control-Allow-Headers",
                                         "Content-Type, X-Tralivo-Key, Authorization");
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
        // The body is flattened into one block and copied into the request, whose body outlives
        // the message on a worker thread.
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        if (bytes) request.body.assign(bytes, size);
        g_bytes_unref(body);

        // A request not authorized by its headers must carry a matching key inside itself
        // (apiKeyOf), or it is refused with 403.
        if (!isAuthorized(message)) {
            std::optional<std::string> key = ServiceApi::apiKeyOf(request);
            if (!key || !self->keyMatches(*key)) {
                self->respond(message, ServiceApi::error(403, kKeyRefusal));
                return;
            }
            // Marking it lets respond() add the CORS headers to this request's answer.
            g_object_set_data(G_OBJECT(message), kAuthorized, GINT_TO_POINTER(1));
        }

        if (!ServiceApi::isSlow(request)) {
            // Quick requests are answered inline on the main context.
            self->respond(message, self->api.handle(request));
            return;
        }
        // Past the limit a slow request is refused at once with 429 rather than queued.
        if (self->inFlight >= self->options.maximumConcurrentRequests) {
            self->respond(message, ServiceApi::error(429, "Too many requests in progress; try again shortly"));
            return;
        }
        ++self->inFlight;
        // Pausing makes libsoup wait for the reply. The extra reference keeps the message alive
        // until complete() releases it.
        soup_server_message_pause(message);
        g_object_ref(message);
        // The job runs api.handle on a worker thread and queues the result to complete() on the
        // main context. The destroy notify deletes the Reply after it has run.
        self->workers->post([self, message, request = std::move(request), alive = self->alive] {
            auto* reply = new Reply{self, message, self->api.handle(request), alive};
            g_main_context_invoke_full(self->context, G_PRIORITY_DEFAULT, &Private::complete, reply,
                                       [](gpointer data) { delete static_cast<Reply*>(data); });
        });
    }

    struct Reply {
        Private* self;
        // The reference is taken in handle() before posting and released by complete() in every
        // case.
        SoupServerMessage* message;  // a reference held while paused
        ApiResponse response;
        std::shared_ptr<std::atomic<bool>> alive;
    };

    static gboolean complete(gpointer data) {
        auto* reply = static_cast<Reply*>(data);
        // After shutdown the reply is dropped and inFlight is left alone, since the server it
        // belongs to is gone.
        if (reply->alive->load()) {
            --reply->self->inFlight;
            reply->self->respond(reply->message, reply->response);
            soup_server_message_unpause(reply->message);
        }
        // The reference taken in handle() is always released here, whether or not the reply was
        // delivered.
        g_object_unref(reply->message);
        return G_SOURCE_REMOVE;
    }
};

HttpServer::HttpServer(ServiceApi& api, HttpServerOptions options)
    : d_(std::make_unique<Private>(api, std::move(options))) {}

HttpServer::~HttpServer() {
    shutdown();
}

// Must run on the thread whose default main context will drive the server: every callback and
// sweep runs there.
Result<int> HttpServer::listen() {
    // The context reference is released at the end of shutdown().
    d_->context = g_main_context_ref_thread_default();
    d_->server.reset(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", "tralivo-service", nullptr)));
    // A null path registers the handlers for every path.
    soup_server_add_early_handler(d_->server.get(), nullptr, &Private::early, d_.get(), nullptr);
    soup_server_add_handler(d_->server.get(), nullptr, &Private::handle, d_.get(), nullptr);
    g_signal_connect(d_->server.get(), "request-read", G_CALLBACK(&Private::requestRead), d_.get());
    g_signal_connect(d_->server.get(), "request-finished", G_CALLBACK(&Private::requestFinished), d_.get());
    g_signal_connect(d_->server.get(), "request-aborted", G_CALLBACK(&Private::requestAborted), d_.get());

    d_->listener.reset(g_socket_service_new());
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(d_->listener.get()), 128);
    // IPv4 loopback only. When options.port is 0 the system picks a free port, and effective
    // reports the one bound.
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(d_->options.port)));
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(d_->listener.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        d_->listener.reset();
        d_->server.reset();
        return Error{"cannot listen on 127.0.0.1:" + std::to_string(d_->options.port) + ": " + message};
    }
    d_->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(d_->listener.get(), "incoming", G_CALLBACK(&Private::incoming), d_.get());
    // The sweep runs four times per shortest timeout, between 5 and 500 ms: a shortest timeout of
    // 10 s gives 500 ms, and one of 8 ms gives 5 ms. A deadline is thus enforced at most a tick
    // late.
    auto shortest = std::min({d_->options.headerTimeout, d_->options.bodyTimeout, d_->options.idleTimeout});
    guint tick = static_cast<guint>(std::clamp<long long>(shortest.count() / 4, 5, 500));
    d_->sweepSource = g_timeout_add(tick, &Private::sweep, d_.get());
    g_socket_service_start(d_->listener.get());
    std::string port = std::to_string(d_->port);
    // Built from the port actually bound, the only Host values early() accepts.
    d_->allowedHosts = {"127.0.0.1:" + port, "localhost:" + port};
    // One worker per allowed slow request, so an accepted slow request starts at once.
    d_->workers = std::make_unique<WorkerPool>(d_->options.maximumConcurrentRequests);
    return d_->port;
}

void HttpServer::shutdown() {
    // Nothing to do when listen() never succeeded or shutdown() already ran, since both leave
    // server null.
    if (!d_->server) return;
    if (d_->listener) {
        g_socket_service_stop(d_->listener.get());
        g_socket_listener_close(G_SOCKET_LISTENER(d_->listener.get()));
        d_->listener.reset();
    }
    if (d_->sweepSource) g_source_remove(d_->sweepSource);
    d_->sweepSource = 0;
    // Stops libsoup serving before the connections it may hold are closed below.
    soup_server_disconnect(d_->server.get());
    for (auto& [_, connection] : d_->connections) {
        connection->stopWatching();
        connection->close();
    }
    d_->connections.clear();
    // Jobs still running finish (the translator has been told to give up);
    // their replies find the server gone.
    d_->alive->store(false);
    // Destroying the pool runs the queued jobs and joins the threads; their replies are queued on
    // the main context.
    d_->workers.reset();
    // Deliver (and drop) the replies they queued, releasing their messages.
    while (g_main_context_pending(d_->context)) g_main_context_iteration(d_->context, FALSE);
    d_->server.reset();
    g_main_context_unref(d_->context);
    d_->context = nullptr;
}

}  // namespace tralivo::service

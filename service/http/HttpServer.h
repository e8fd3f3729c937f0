#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "service/engine/ServiceApi.h"

namespace tralivo::service {

struct HttpServerOptions {
    int port = 0;  // 0: any free port
    // Origins allowed to call from a browser without the key.
    std::vector<std::string> allowedOrigins;
    // The suite's key: a request carrying an Origin is answered only with it
    // (in the X-Tralivo-Key header or an "api_key" field). Empty: none is.
    std::string accessKey;
    // Translations in progress at once; one more is answered with 429.
    size_t maximumConcurrentRequests = 8;
    // A connection is closed when a request head (request line and headers)
    // takes longer than headerTimeout from its first byte or from the
    // connection's start, a declared body takes longer than bodyTimeout, or
    // a kept-alive connection waits longer than idleTimeout for its next
    // request.
    std::chrono::milliseconds headerTimeout{10000};
    std::chrono::milliseconds bodyTimeout{30000};
    std::chrono::milliseconds idleTimeout{30000};
    // Open connections from one address; one more is answered with 503.
    // On loopback every client shares 127.0.0.1, so this bounds them all.
    size_t maximumConnectionsPerClient = 64;
    // The longest request head read.
    size_t maximumHeadBytes = 64 * 1024;
};

// The service's HTTP/1.1 server, on 127.0.0.1 only, on the calling thread's
// GLib main context. Translations run on worker threads; everything else is
// answered on the main context.
//
// The server accepts connections itself (listen backlog 128) and hands a
// connection to libsoup only once its first request head has arrived whole,
// so that malformed and oversize heads get a JSON error and slow clients are
// timed out. It watches every connection between requests and closes those
// the client has closed (libsoup 3.2 would keep their descriptors).
//
// Before a request body is read, the server refuses:
//   403 a Host other than its own loopback address and port (DNS rebinding),
//   403 an Origin with a wrong X-Tralivo-Key (or, for a download, a wrong
//       Authorization; without one, the key may come in the body, and the
//       request is refused once it is read),
//   411 a POST without Content-Length, 413 one larger than the limit (the
//       document limit for /translate_file).
class HttpServer {
public:
    HttpServer(ServiceApi& api, HttpServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts listening; returns the port.
    Result<int> listen();
    // Stops accepting, finishes the translations in progress (they give up
    // when the translator is stopped) and closes every connection.
    void shutdown();

    struct Private;

private:
    std::unique_ptr<Private> d_;
};

}  // namespace tralivo::service

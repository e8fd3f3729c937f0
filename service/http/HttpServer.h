#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/base/Result.h"
#include "service/engine/ServiceApi.h"

namespace tralivo::service {

struct HttpServerOptions {
    int port = 0;  // 0: any free port
    // Origins allowed to call from a browser besides "null" (local files).
    std::vector<std::string> allowedOrigins;
    // Translations in progress at once; one more is answered with 429.
    size_t maximumConcurrentRequests = 8;
};

// The service's HTTP/1.1 server, on 127.0.0.1 only, on the calling thread's
// GLib main context. Translations run on worker threads; everything else is
// answered on the main context.
//
// Before a request body is read, the server refuses:
//   403 a Host other than its own loopback address and port (DNS rebinding),
//   403 an Origin that is neither "null" nor configured,
//   411 a body without Content-Length, 413 one larger than the limit.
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

#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole exchange must end within this time, or it fails.
    Duration timeout = Duration(60);
    std::string body;
};

struct HttpResponse {
    int statusCode = 0;
    std::string body;
};

// Plain HTTP requests. A transport failure (no connection, the time-out, a
// malformed address) is an Error; any status the server answers with is a
// response.
class HttpClient {
public:
    using Completion = std::function<void(Result<HttpResponse>)>;
    virtual ~HttpClient() = default;
    // Starts the request and returns at once. completion runs exactly once,
    // on the client's own thread, unless the client is destroyed first.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

// The description a request that ran out of time fails with.
inline constexpr const char* kHttpTimeoutDescription = "The request timed out.";

}  // namespace tralivo

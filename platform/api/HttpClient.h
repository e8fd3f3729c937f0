#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Ascii.h"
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
    // The response's headers as received (names as the server spelt them).
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header with this name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (equalsIgnoringAsciiCase(key, name)) return value;
        return std::nullopt;
    }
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

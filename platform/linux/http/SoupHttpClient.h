#pragma once

#include <memory>

#include "platform/api/HttpClient.h"

typedef struct _GMainContext GMainContext;

namespace tralivo::native {

// HTTP over libsoup 3. Requests run asynchronously on the GLib main context
// of the thread that creates the client (the default one on the main
// thread); send() is called there and completions run there. The time-out
// covers the whole exchange, connection included, to the millisecond.
// Destroying the client cancels what is in flight without calling back.
class SoupHttpClient final : public HttpClient {
public:
    SoupHttpClient();
    ~SoupHttpClient() override;
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    void send(HttpRequest request, Completion completion) override;

    struct Request;
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tralivo::native

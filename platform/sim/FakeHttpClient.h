#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/HttpClient.h"

namespace tralivo::sim {

// HTTP on the simulated desktop: requests are recorded and the test answers
// them; one not answered within its time-out fails then, on the virtual
// clock, as the real client does. Completions run on the given runner.
//
//   http.respond(0, {200, R"({"detectedLanguages":[]})"});
class FakeHttpClient final : public HttpClient {
public:
    explicit FakeHttpClient(TaskRunner& runner) : runner_(runner) {}
    ~FakeHttpClient() override {
        for (auto& p : pending_)
            if (p->timeout) runner_.cancelTask(p->timeout);
    }

    void send(HttpRequest request, Completion completion) override {
        auto p = std::make_shared<Pending>();
        p->request = std::move(request);
        p->completion = std::move(completion);
        std::weak_ptr<Pending> weak = p;
        p->timeout = runner_.postDelayedTask(p->request.timeout, [weak] {
            if (auto q = weak.lock()) finish(*q, Error{kHttpTimeoutDescription});
        });
        pending_.push_back(p);
    }

    std::size_t requestCount() const { return pending_.size(); }
    const HttpRequest& request(std::size_t i) const { return pending_.at(i)->request; }
    bool isAnswered(std::size_t i) const { return pending_.at(i)->done; }

    // Answers request i (ignored once it ended); the completion runs on the
    // runner as soon as it runs tasks.
    void respond(std::size_t i, Result<HttpResponse> result) {
        auto p = pending_.at(i);
        if (p->done) return;
        runner_.cancelTask(p->timeout);
        p->timeout = 0;
        p->done = true;
        runner_.postTask([p, result = std::move(result)]() mutable {
            auto completion = std::move(p->completion);
            if (completion) completion(std::move(result));
        });
    }
    void respond(std::size_t i, int status, std::string body) { respond(i, HttpResponse{status, std::move(body), {}}); }

private:
    struct Pending {
        HttpRequest request;
        Completion completion;
        TaskId timeout = 0;
        bool done = false;
    };
    static void finish(Pending& p, Result<HttpResponse> result) {
        if (p.done) return;
        p.done = true;
        p.timeout = 0;
        auto completion = std::move(p.completion);
        if (completion) completion(std::move(result));
    }

    TaskRunner& runner_;
    std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace tralivo::sim

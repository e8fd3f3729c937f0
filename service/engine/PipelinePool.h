#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/engine/Pipeline.h"

namespace tralivo::service {

// The pipelines of one Apertium mode: at most maximumSize run at once, each
// started on first need and kept for later requests. A request that finds all
// of them busy waits for one until its deadline.
class PipelinePool {
public:
    // commandLine gives the shell command of the mode; it is asked once, when
    // the first pipeline starts.
    using CommandSource = std::function<Result<std::string>()>;

    PipelinePool(CommandSource commandSource, size_t maximumSize, const std::atomic<bool>* stopping);
    ~PipelinePool();

    // inputs go through one pipeline in one pass, answered in order. An
    // answer that complete() refuses makes it an error, and the pipeline
    // that gave it is stopped: the next request starts a fresh one.
    using Check = std::function<bool(const std::string& answer)>;
    Result<std::vector<std::string>> process(const std::vector<std::string>& inputs, Deadline deadline,
                                             const Check& complete = {});

    // Stops the idle pipelines last used before cutoff; the next request
    // starts one again.
    void retireIdleSince(Deadline cutoff);
    // Pipelines with their processes running.
    size_t runningCount();

private:
    CommandSource commandSource_;
    size_t maximumSize_;
    const std::atomic<bool>* stopping_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::string command_;
    struct Idle {
        std::unique_ptr<Pipeline> pipeline;
        Deadline since;
    };
    std::vector<Idle> idle_;
    size_t created_ = 0;
};

}  // namespace tralivo::service

#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/Result.h"

namespace tralivo::service {

using Deadline = std::chrono::steady_clock::time_point;

// One persistent Apertium pipeline in null-flush mode: a shell running the
// mode's chain of stages, fed one request at a time, each request ended by a
// NUL and answered by the text up to the next NUL.
//
// The pipeline starts on first use. When a stage dies, or a request is not
// answered by its deadline, the whole process group is killed, the request
// gets an error, and the next request starts a fresh pipeline. Not thread
// safe: one request at a time (PipelinePool hands pipelines out).
class Pipeline {
public:
    // shellCommand is run by /bin/sh -c with arguments as $1, $2, ...
    Pipeline(std::string shellCommand, std::vector<std::string> arguments, const std::atomic<bool>* stopping = nullptr);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // input must not contain NUL.
    Result<std::string> process(std::string_view input, Deadline deadline);

    bool isRunning() const { return processGroup_ > 0; }
    pid_t processGroupForTesting() const { return processGroup_; }
    void stop();

private:
    Result<void> start();
    bool looksAlive();

    std::string command_;
    std::vector<std::string> arguments_;
    const std::atomic<bool>* stopping_;
    pid_t processGroup_ = -1;
    int toPipeline_ = -1;
    int fromPipeline_ = -1;
    std::string pending_;  // output read past the previous answer's NUL
};

}  // namespace tralivo::service

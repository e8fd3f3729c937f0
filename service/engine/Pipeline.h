#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace tralivo::service {

using Deadline = std::chrono::steady_clock::time_point;

// The stages of a mode's command line ("a -x 'f' | b $1 | c"), each as the
// words of its program call. $1, $2, ... are replaced by arguments (an
// unquoted one that is empty disappears, as in a shell); single and double
// quotes and backslashes are honoured. Anything else a shell would do
// (redirections, substitutions, lists) is refused.
Result<std::vector<std::vector<std::string>>> pipelineStages(std::string_view command,
                                                             const std::vector<std::string>& arguments);

// One persistent Apertium pipeline in null-flush mode: the mode's stages run
// as processes of their own (no shell between them) joined by pipes, fed
// requests each ended by a NUL and answering each with the text up to the
// next NUL.
//
// The pipeline starts on first use. Before each use it is checked: a stage
// that has exited, or any output that arrived while no request was in
// progress (what the stages after a dead one flush at end of input), means
// the pipeline is dead, and it is started afresh. During a request, a stage
// that exits or a missed deadline kills every stage (one process group) and
// fails the request. Not thread safe: one request at a time (PipelinePool
// hands pipelines out).
// Runs one program (its words, found on PATH and started directly, no shell)
// with input on its standard input, and returns its standard output once it
// has exited with status 0. At the deadline, or once *stopping is set, it is
// killed and the call fails. Standard error is discarded. For the Apertium
// format handlers, which read a whole document and exit.
Result<std::string> runFilter(const std::vector<std::string>& words, std::string_view input, Deadline deadline,
                              const std::atomic<bool>* stopping = nullptr);

class Pipeline {
public:
    Pipeline(std::string command, std::vector<std::string> arguments, const std::atomic<bool>* stopping = nullptr);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // inputs must not contain NUL. They are written in one pass, each ended
    // by a NUL, and answered in order.
    Result<std::vector<std::string>> processAll(const std::vector<std::string>& inputs, Deadline deadline);
    Result<std::string> process(std::string_view input, Deadline deadline);

    bool isRunning() const { return processGroup_ > 0; }
    pid_t processGroupForTesting() const { return processGroup_; }
    const std::vector<pid_t>& stagesForTesting() const { return stages_; }
    void stop();

private:
    Result<void> start();
    bool looksAlive();
    bool anyStageExited();

    std::string command_;
    std::vector<std::string> arguments_;
    const std::atomic<bool>* stopping_;
    pid_t processGroup_ = -1;
    std::vector<pid_t> stages_;
    int toPipeline_ = -1;
    int fromPipeline_ = -1;
};

}  // namespace tralivo::service

/*
 * Lends the pipelines of one mode to concurrent callers under a mutex. A caller takes an idle
 * pipeline, or creates one while fewer than maximumSize_ exist, or else waits on available_ until
 * its deadline. The request itself runs outside the lock, and the pipeline goes back to idle_ with
 * a timestamp afterwards, even after a failure; a failed pipeline has been stopped and starts
 * again on its next use. created_ counts pipelines that exist, idle or lent, and retireIdleSince
 * lowers it when it drops idle ones.
 */
#include "service/engine/PipelinePool.h"

#include <algorithm>

namespace tralivo::service {

// A maximum of 0 is raised to 1, so at least one pipeline can exist.
PipelinePool::PipelinePool(CommandSource commandSource, size_t maximumSize, const std::atomic<bool>* stopping)
    : commandSource_(std::move(commandSource)), maximumSize_(std::max<size_t>(1, maximumSize)), stopping_(stopping) {}

PipelinePool::~PipelinePool() = default;

Result<std::vector<std::string>> PipelinePool::process(const std::vector<std::string>& inputs, Deadline deadline,
                                                       const Check& complete) {
    std::unique_ptr<Pipeline> pipeline;
    {
        std::unique_lock lock(mutex_);
        while (idle_.empty() && created_ >= maximumSize_) {
            // Woken callers check again in the loop; only a timeout that still finds no idle
            // pipeline fails.
            if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty()) {
                return Error{"every Apertium pipeline of this pair stayed busy until the time-out"};
            }
        }
        if (!idle_.empty()) {
            pipeline = std::move(idle_.back().pipeline);
            idle_.pop_back();
        } else {
            // The command is asked for under the lock, so concurrent first requests do not ask
            // twice; a failure leaves command_ empty, and the next request asks again.
            if (command_.empty()) {
                Result<std::string> command = commandSource_();
                if (!command) return command.error();
                command_ = *command;
            }
            // $1 becomes "-n", and an unquoted $2 vanishes because it is empty.
            pipeline = std::make_unique<Pipeline>(command_, std::vector<std::string>{"-n", ""}, stopping_);
            // Counted before the pipeline starts; its processes start inside processAll.
            ++created_;
        }
    }
    Result<std::vector<std::string>> result = pipeline->processAll(inputs, deadline);
    // A check is made only when one was given; each answer must pass it.
    if (result && complete && !std::all_of(result->begin(), result->end(), complete)) {
        pipeline->stop();
        result = Error{"the Apertium pipeline lost the end of a text"};
    }
    {
        std::lock_guard lock(mutex_);
        // Goes back even after a failure; the timestamp marks the end of its last use for
        // retireIdleSince.
        idle_.push_back({std::move(pipeline), std::chrono::steady_clock::now()});
    }
    available_.notify_one();
    return result;
}

void PipelinePool::retireIdleSince(Deadline cutoff) {
    std::vector<std::unique_ptr<Pipeline>> retired;
    {
        std::lock_guard lock(mutex_);
        // The most recently used are at the back.
        auto keep = std::partition(idle_.begin(), idle_.end(), [&](const Idle& idle) { return idle.since < cutoff; });
        for (auto it = idle_.begin(); it != keep; ++it) retired.push_back(std::move(it->pipeline));
        idle_.erase(idle_.begin(), keep);
        // Lowering the count lets a later request create a replacement.
        created_ -= retired.size();
    }
    // Stopped (killed and reaped) outside the lock.
    retired.clear();
}

size_t PipelinePool::runningCount() {
    std::lock_guard lock(mutex_);
    // Lent pipelines count as running; idle ones only while their process group is set.
    size_t running = created_ - idle_.size();  // in use: counted as running
    for (const Idle& idle : idle_) running += idle.pipeline->isRunning() ? 1 : 0;
    return running;
}

}  // namespace tralivo::service

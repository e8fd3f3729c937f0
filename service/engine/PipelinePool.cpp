#include "service/engine/PipelinePool.h"

#include <algorithm>

namespace tralivo::service {

PipelinePool::PipelinePool(CommandSource commandSource, size_t maximumSize, const std::atomic<bool>* stopping)
    : commandSource_(std::move(commandSource)), maximumSize_(std::max<size_t>(1, maximumSize)), stopping_(stopping) {}

PipelinePool::~PipelinePool() = default;

Result<std::vector<std::string>> PipelinePool::process(const std::vector<std::string>& inputs, Deadline deadline) {
    std::unique_ptr<Pipeline> pipeline;
    {
        std::unique_lock lock(mutex_);
        while (idle_.empty() && created_ >= maximumSize_) {
            if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty()) {
                return Error{"every Apertium pipeline of this pair stayed busy until the time-out"};
            }
        }
        if (!idle_.empty()) {
            pipeline = std::move(idle_.back());
            idle_.pop_back();
        } else {
            if (command_.empty()) {
                Result<std::string> command = commandSource_();
                if (!command) return command.error();
                command_ = *command;
            }
            pipeline = std::make_unique<Pipeline>(command_, std::vector<std::string>{"-n", ""}, stopping_);
            ++created_;
        }
    }
    Result<std::vector<std::string>> result = pipeline->processAll(inputs, deadline);
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(pipeline));
    }
    available_.notify_one();
    return result;
}

}  // namespace tralivo::service

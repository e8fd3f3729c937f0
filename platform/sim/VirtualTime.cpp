#include "platform/sim/VirtualTime.h"

#include <algorithm>

namespace tralivo::sim {

TaskId FakeTaskRunner::postDelayedTask(Duration delay, Task task) {
    return time_.post(this, delay, std::move(task));
}

void FakeTaskRunner::cancelTask(TaskId id) { time_.cancel(id); }

bool FakeTaskRunner::runsTasksOnCurrentThread() const {
    std::lock_guard lock(time_.mutex_);
    // Outside any task the test body stands in for the main thread.
    if (!time_.running_) return this == time_.main_;
    return time_.running_ == this;
}

VirtualTime::VirtualTime(Date start) : start_(start.secondsSince1970) {
    main_ = &createRunner("main");
    background_ = &createRunner("background");
}

VirtualTime::~VirtualTime() = default;

FakeTaskRunner& VirtualTime::createRunner(const std::string& name) {
    std::lock_guard lock(mutex_);
    runners_.push_back(std::make_unique<FakeTaskRunner>(*this, name));
    return *runners_.back();
}

Date VirtualTime::now() const {
    std::lock_guard lock(mutex_);
    return Date{start_ + elapsed_};
}

TaskId VirtualTime::post(FakeTaskRunner* runner, Duration delay, TaskRunner::Task task) {
    std::lock_guard lock(mutex_);
    double due = elapsed_ + std::max(0.0, delay.count());
    TaskId id = ++sequence_;
    Key key{due, id};
    queue_.emplace(key, Pending{runner, std::move(task)});
    keysById_.emplace(id, key);
    return id;
}

void VirtualTime::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    auto it = keysById_.find(id);
    if (it == keysById_.end()) return;
    queue_.erase(it->second);
    keysById_.erase(it);
}

bool VirtualTime::runNextDueBy(double limit) {
    Pending next;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        auto it = queue_.begin();
        double due = std::get<0>(it->first);
        if (due > limit) return false;
        elapsed_ = std::max(elapsed_, due);
        keysById_.erase(std::get<1>(it->first));
        next = std::move(it->second);
        queue_.erase(it);
        running_ = next.runner;
    }
    next.task();
    std::lock_guard lock(mutex_);
    running_ = nullptr;
    return true;
}

void VirtualTime::fastForwardBy(Duration d) {
    double limit;
    {
        std::lock_guard lock(mutex_);
        limit = elapsed_ + std::max(0.0, d.count());
    }
    // Small tolerance so that 0.1 + 0.1 + 0.1 reaches a task due at 0.3.
    const double epsilon = 1e-9;
    while (runNextDueBy(limit + epsilon)) {
    }
    std::lock_guard lock(mutex_);
    elapsed_ = std::max(elapsed_, limit);
}

void VirtualTime::runUntilIdle() {
    double limit;
    {
        std::lock_guard lock(mutex_);
        limit = elapsed_;
    }
    while (runNextDueBy(limit + 1e-9)) {
    }
}

std::optional<Duration> VirtualTime::nextPendingDelay() const {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return Duration(std::max(0.0, std::get<0>(queue_.begin()->first) - elapsed_));
}

std::size_t VirtualTime::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t VirtualTime::pendingCount(const FakeTaskRunner& runner) const {
    std::lock_guard lock(mutex_);
    return std::count_if(queue_.begin(), queue_.end(),
                         [&](const auto& entry) { return entry.second.runner == &runner; });
}

}  // namespace tralivo::sim

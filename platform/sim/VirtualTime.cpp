#include "platform/sim/VirtualTime.h"

#include <algorithm>
#include <cmath>

namespace tralivo::sim {

TaskId FakeTaskRunner::postDelayedTask(Duration delay, Task task) {
    return time_.post(this, delay, std::move(task));
}

TaskId FakeTaskRunner::postRepeatingTask(Duration interval, Task task) {
    return time_.post(this, interval, std::move(task), std::max(interval.count(), 1e-6));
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

TaskId VirtualTime::post(FakeTaskRunner* runner, Duration delay, TaskRunner::Task task,
                         std::optional<double> repeatInterval) {
    std::lock_guard lock(mutex_);
    double due = elapsed_ + std::max(0.0, delay.count());
    TaskId id = ++sequence_;
    if (repeatInterval) intervalsById_.emplace(id, *repeatInterval);
    Key key{due, id};
    queue_.emplace(key, Pending{runner, std::move(task)});
    keysById_.emplace(id, key);
    return id;
}

void VirtualTime::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    intervalsById_.erase(id);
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
        elapsed_ = std::max(elapsed_, due + latency_);
        const TaskId id = std::get<1>(it->first);
        keysById_.erase(id);
        next = std::move(it->second);
        queue_.erase(it);
        if (auto repeating = intervalsById_.find(id); repeating != intervalsById_.end()) {
            // Due again one interval after this run was due; missed runs are skipped.
            double step = repeating->second;
            double again = due + step;
            if (again <= elapsed_) again += std::floor((elapsed_ - again) / step + 1) * step;
            Key key{again, id};
            queue_.emplace(key, Pending{next.runner, next.task});
            keysById_.emplace(id, key);
        }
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

void VirtualTime::setDispatchLatency(Duration latency) {
    std::lock_guard lock(mutex_);
    latency_ = std::max(0.0, latency.count());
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

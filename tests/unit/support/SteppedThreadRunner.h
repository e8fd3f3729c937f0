#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/api/TaskRunner.h"

namespace tralivo::testing {

// A runner with a thread of its own whose tasks run only when the test says
// so (runNext), whatever their delay: real threads, in an order the test sets.
class SteppedThreadRunner final : public TaskRunner {
public:
    SteppedThreadRunner() : thread_([this] { loop(); }) {}
    ~SteppedThreadRunner() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    TaskId postDelayedTask(Duration, Task task) override { return post(std::move(task), false); }
    // A repeating task goes back to the queue after each run until cancelled.
    TaskId postRepeatingTask(Duration, Task task) override { return post(std::move(task), true); }
    void cancelTask(TaskId id) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.erase(id) == 0 && id == runningId_) runningCancelled_ = true;
            hook = onCancel_;
        }
        if (hook) hook();
    }
    bool runsTasksOnCurrentThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

    // Starts the earliest pending task on the runner's thread (once there is
    // one); does not wait for it.
    void runNext() {
        std::lock_guard lock(mutex_);
        ++toRun_;
        wake_.notify_all();
    }
    // Called, on the cancelling thread, after each cancelTask.
    void onCancel(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onCancel_ = std::move(hook);
    }

private:
    struct Entry {
        Task task;
        bool repeating = false;
    };

    TaskId post(Task task, bool repeating) {
        std::lock_guard lock(mutex_);
        tasks_.emplace(++nextId_, Entry{std::move(task), repeating});
        wake_.notify_all();
        return nextId_;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || (toRun_ > 0 && !tasks_.empty()); });
            if (quit_) return;
            auto first = tasks_.begin();
            TaskId id = first->first;
            Entry entry = std::move(first->second);
            tasks_.erase(first);
            --toRun_;
            runningId_ = id;
            runningCancelled_ = false;
            lock.unlock();
            entry.task();
            lock.lock();
            runningId_ = 0;
            if (entry.repeating && !runningCancelled_) tasks_.emplace(id, std::move(entry));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<TaskId, Entry> tasks_;
    TaskId runningId_ = 0;
    bool runningCancelled_ = false;
    TaskId nextId_ = 0;
    int toRun_ = 0;
    bool quit_ = false;
    std::function<void()> onCancel_;
    std::thread thread_;  // last: starts once the rest exists
};

}  // namespace tralivo::testing

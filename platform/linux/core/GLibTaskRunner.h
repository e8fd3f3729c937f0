#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/api/TaskRunner.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

// The main queue: tasks run on a GLib main context (the default one unless
// given), in due order; equal due times keep posting order because GLib
// dispatches sources of equal priority and ready time in creation order.
class GLibTaskRunner final : public TaskRunner {
public:
    explicit GLibTaskRunner(GMainContext* context = nullptr);
    ~GLibTaskRunner() override;

    TaskId postDelayedTask(Duration delay, Task task) override;
    TaskId postRepeatingTask(Duration interval, Task task) override;
    void cancelTask(TaskId id) override;
    // True on the thread that owns the context (runs its loop) and, while no
    // thread owns it, on the thread that made this runner: the programs make
    // it on the thread that will run the loop, and start their work before
    // the loop runs.
    bool runsTasksOnCurrentThread() const override;

    GMainContext* context() const { return context_.get(); }

private:
    struct State;
    GMainContextPtr context_;
    std::thread::id homeThread_;
    std::shared_ptr<State> state_;
};

// A background runner: one worker thread with its own queue, for the timers
// that must not run on the main thread.
class ThreadTaskRunner final : public TaskRunner {
public:
    ThreadTaskRunner();
    ~ThreadTaskRunner() override;  // shutdown()

    // Drops pending tasks, waits for a running one to finish and ends the
    // thread. Later posts are ignored. Lets a program stop background work
    // before it destroys what that work uses.
    void shutdown();

    TaskId postDelayedTask(Duration delay, Task task) override;
    TaskId postRepeatingTask(Duration interval, Task task) override;
    void cancelTask(TaskId id) override;
    bool runsTasksOnCurrentThread() const override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
};

}  // namespace tralivo::native

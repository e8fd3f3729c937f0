#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Date.h"

namespace tralivo {

// Durations are seconds as 64-bit floating point.
using Duration = std::chrono::duration<double>;
inline constexpr Duration seconds(double s) { return Duration(s); }

using TaskId = std::uint64_t;

// Where work runs. The agent's main queue is one TaskRunner (the GLib main
// context in the programs, a virtual clock in tests); background timers run
// on another. Core code never sleeps and never reads the wall clock itself.
class TaskRunner {
public:
    using Task = std::function<void()>;
    virtual ~TaskRunner() = default;

    // Runs task after delay (0: as soon as possible). Tasks due at the same
    // moment run in the order they were posted. Safe to call from any thread.
    virtual TaskId postDelayedTask(Duration delay, Task task) = 0;
    TaskId postTask(Task task) { return postDelayedTask(Duration(0), std::move(task)); }

    // Runs task every interval (> 0) until cancelTask(id), the first time one
    // interval from now. The runs keep to one cadence, start + k × interval:
    // a run that starts late does not move the later ones, and runs missed
    // entirely (a busy runner) are skipped, not made up. Safe from any thread.
    virtual TaskId postRepeatingTask(Duration interval, Task task) = 0;

    // Cancels a task that has not started; unknown or finished ids are ignored.
    virtual void cancelTask(TaskId id) = 0;

    // True on the thread that runs this runner's tasks.
    virtual bool runsTasksOnCurrentThread() const = 0;
};

// The current moment. Real: the system clock; simulated: the virtual clock
// shared by the simulated runners.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

// A delayed task owned by its creator: destroying or re-arming it cancels the
// pending run, so a callback cannot outlive the object that scheduled it. The
// task holds the timer's slot weakly, as every delayed callback here does.
// Use it on the runner's own thread.
class OneShotTimer {
public:
    explicit OneShotTimer(TaskRunner& runner) : runner_(runner) {}
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;
    ~OneShotTimer() { stop(); }

    void start(Duration delay, std::function<void()> task) {
        stop();
        std::weak_ptr<Slot> weak = slot_;
        slot_->pending = runner_.postDelayedTask(delay, [weak, task = std::move(task)] {
            auto slot = weak.lock();
            if (!slot) return;
            slot->pending = 0;
            task();
        });
    }
    void stop() {
        if (slot_->pending) runner_.cancelTask(slot_->pending);
        slot_->pending = 0;
    }
    bool isRunning() const { return slot_->pending != 0; }

private:
    struct Slot {
        TaskId pending = 0;
    };
    TaskRunner& runner_;
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace tralivo

#pragma once

#include <functional>
#include <memory>

#include "platform/api/TaskRunner.h"

namespace tralivo {

// A timer that ticks every timeInterval on a background runner, first one
// interval after the first resume(). It is suspended until resumed, has no
// suspend once resumed, and ends for good with stop() or its destruction.
//
// Once stop() (or the destructor) returns, no tick runs and none is running:
// called from another thread, it waits for a tick under way to finish, so what
// the handler uses may be destroyed right after. A handler that stops its own
// timer is not waited for. Do not stop a timer while holding a lock its
// handler takes.
class RepeatingTimer {
public:
    enum class State { suspended, resumed };

    RepeatingTimer(TaskRunner& runner, Duration timeInterval);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // What each tick runs; may be set or replaced at any time, also while ticking.
    void setEventHandler(std::function<void()> handler);
    void resume();
    void stop();

    State state() const;
    Duration timeInterval() const { return timeInterval_; }

private:
    struct Source;
    void scheduleNextTick();

    TaskRunner& runner_;
    const Duration timeInterval_;
    std::shared_ptr<Source> source_;
};

}  // namespace tralivo

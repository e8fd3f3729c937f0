#include "common/support/RepeatingTimer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tralivo {

// Shared with the scheduled ticks, which hold it weakly: a tick that fires
// after the timer is gone finds nothing and does nothing.
struct RepeatingTimer::Source {
    std::mutex mutex;
    std::function<void()> handler;
    State state = State::suspended;
    bool cancelled = false;
    TaskId pending = 0;
    // The threads running a tick's handler now; stop() waits for them.
    std::vector<std::thread::id> running;
    std::condition_variable tickEnded;
};

RepeatingTimer::RepeatingTimer(TaskRunner& runner, Duration timeInterval)
    : runner_(runner), timeInterval_(timeInterval), source_(std::make_shared<Source>()) {}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(source_->mutex);
    if (source_->cancelled) return;
    source_->handler = std::move(handler);
}

RepeatingTimer::State RepeatingTimer::state() const {
    std::lock_guard lock(source_->mutex);
    return source_->state;
}

void RepeatingTimer::resume() {
    {
        std::lock_guard lock(source_->mutex);
        if (source_->state == State::resumed || source_->cancelled) return;
        source_->state = State::resumed;
    }
    scheduleNextTick();
}

void RepeatingTimer::scheduleNextTick() {
    std::weak_ptr<Source> weak = source_;
    // One repeating task: its runs keep the cadence of the first, whatever the
    // latency of each.
    TaskId id = runner_.postRepeatingTask(timeInterval_, [weak] {
        auto source = weak.lock();
        if (!source) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(source->mutex);
            if (source->cancelled) return;
            handler = source->handler;
            if (handler) source->running.push_back(std::this_thread::get_id());
        }
        if (!handler) return;
        handler();
        std::lock_guard lock(source->mutex);
        auto& running = source->running;
        running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
        source->tickEnded.notify_all();
    });
    bool cancelledMeanwhile = false;
    {
        std::lock_guard lock(source_->mutex);
        cancelledMeanwhile = source_->cancelled;
        if (!cancelledMeanwhile) source_->pending = id;
    }
    if (cancelledMeanwhile) runner_.cancelTask(id);
}

void RepeatingTimer::stop() {
    TaskId pending = 0;
    {
        std::lock_guard lock(source_->mutex);
        if (!source_->cancelled) {
            // Empty the handler, cancel the source; a timer that was never
            // resumed counts as resumed once cancelled, so that it can never
            // start later.
            source_->handler = nullptr;
            source_->cancelled = true;
            if (source_->state == State::suspended) source_->state = State::resumed;
            pending = source_->pending;
            source_->pending = 0;
        }
    }
    if (pending) runner_.cancelTask(pending);
    // A tick under way on another thread may still be using its handler's
    // captures; wait until it is done. A tick on this thread is our caller.
    std::unique_lock lock(source_->mutex);
    auto self = std::this_thread::get_id();
    source_->tickEnded.wait(lock, [&] {
        return std::all_of(source_->running.begin(), source_->running.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

}  // namespace tralivo

/*
 * Implements two TaskRunner backends and a wall clock. GLibTaskRunner turns each posted task into
 * a GSource attached to its main context. A shared State maps task ids to one extra reference on
 * each pending source, so cancelTask and the destructor can still find and destroy a source. Each
 * source's payload holds only a weak_ptr to that State, and a callback skips its task once the
 * State is gone. ThreadTaskRunner keeps an ordered queue keyed by due time and id, served by one
 * worker thread that sleeps on a condition variable until the earliest entry is due; dueById and
 * intervalById sit beside the queue for cancelling and rescheduling. SystemClock reports system
 * time as fractional seconds since the clock's epoch.
 */
#include "platform/linux/core/GLibTaskRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <tuple>

#include <glib.h>

namespace tralivo::native {

// ---- GLibTaskRunner -------------------------------------------------------

struct GLibTaskRunner::State {
    // Guards nextId and sources: posts and cancels change the map, and source callbacks on the
    // context's thread erase from it.
    std::mutex mutex;
    TaskId nextId = 0;
    std::map<TaskId, GSource*> sources;  // pending sources, each holding one ref
};

namespace {

struct SourceData {
    std::shared_ptr<GLibTaskRunner::Task> task;
};

}  // namespace

// Holds its own reference on the given context, or on the default one for null. homeThread_
// records the constructing thread for runsTasksOnCurrentThread.
GLibTaskRunner::GLibTaskRunner(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      homeThread_(std::this_thread::get_id()),
      state_(std::make_shared<State>()) {}

GLibTaskRunner::~GLibTaskRunner() {
    std::map<TaskId, GSource*> sources;
    {
        std::lock_guard lock(state_->mutex);
        // The map is emptied under the lock, but the sources are destroyed after it is released.
        // Destroying a source runs its destroy notify, which deletes the payload and its Task, so
        // none of that runs under the mutex.
        sources.swap(state_->sources);
    }
    for (auto& [id, source] : sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

TaskId GLibTaskRunner::postDelayedTask(Duration delay, Task task) {
    struct Payload {
        std::weak_ptr<State> state;
        TaskId id;
        Task task;
    };
    // Seconds become rounded milliseconds, and a negative delay is clamped to 0. For example,
    // 0.0004 s gives 0.4 + 0.5, which truncates to 0 and makes an idle source; 0.0015 s gives 2
    // ms.
    auto ms = static_cast<guint>(std::max(0.0, delay.count() * 1000.0) + 0.5);
    GSource* source = ms == 0 ? g_idle_source_new() : g_timeout_source_new(ms);
    // Idle sources default to a lower priority than timeouts; both run at the
    // default priority here so that zero-delay tasks are not starved.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    TaskId id;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->nextId;
        // The map keeps its own reference, so the pointer stays valid for cancelTask even after
        // the context drops the source.
        state_->sources.emplace(id, g_source_ref(source));
    }
    // The source owns the payload: the destroy notify deletes it once the source is destroyed,
    // whether after running or on cancel.
    auto* payload = new Payload{state_, id, std::move(task)};
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Payload*>(data);
            if (auto state = p->state.lock()) {
                GSource* mine = nullptr;
                {
                    std::lock_guard lock(state->mutex);
                    // The entry is removed before the task runs, so a cancelTask(id) from inside
                    // the task, or any later one, finds nothing and returns. The map's reference
                    // is dropped outside the lock.
                    auto it = state->sources.find(p->id);
                    if (it != state->sources.end()) {
                        mine = it->second;
                        state->sources.erase(it);
                    }
                }
                if (mine) g_source_unref(mine);
                if (p->task) p->task();
            }
            // One-shot: the source is removed after a single dispatch.
            return G_SOURCE_REMOVE;
        },
        payload, [](gpointer data) { delete static_cast<Payload*>(data); });
    g_source_attach(source, context_.get());
    // Once attached, the context holds its own reference. Dropping the creation reference leaves
    // the context's and the map's.
    g_source_unref(source);
    return id;
}

namespace {

// A source that dispatches at a ready time and then moves it one interval on
// from the moment it was due, not from the moment it ran: the cadence does
// not drift by the latency of each dispatch.
struct RepeatingSource {
    GSource base;
    gint64 intervalMicros;
};

// Worked example: ready time 1000, interval 100, dispatched at 1350. next = 1100, which is ≤ 1350,
// so ((1350 − 1100) / 100 + 1) × 100 = 300 is added, giving 1400.
gboolean dispatchRepeating(GSource* source, GSourceFunc callback, gpointer data) {
    auto* repeating = reinterpret_cast<RepeatingSource*>(source);
    const gint64 interval = repeating->intervalMicros;
    const gint64 now = g_source_get_time(source);
    gint64 next = g_source_get_ready_time(source) + interval;
    if (next <= now) next += ((now - next) / interval + 1) * interval;  // skip what was missed
    g_source_set_ready_time(source, next);
    // The callback's return value decides whether the source stays attached. With no callback set,
    // the source is removed.
    return callback ? callback(data) : G_SOURCE_REMOVE;
}

// Only dispatch is supplied. With no prepare or check, GLib dispatches this source by its ready
// time alone.
GSourceFuncs repeatingSourceFuncs = {nullptr, nullptr, dispatchRepeating, nullptr, nullptr, nullptr};

}  // namespace

TaskId GLibTaskRunner::postRepeatingTask(Duration interval, Task task) {
    struct Payload {
        std::weak_ptr<State> state;
        Task task;
    };
    // Seconds become rounded microseconds, at least 1. That keeps the interval nonzero for the
    // division in dispatchRepeating.
    const gint64 micros = std::max<gint64>(1, static_cast<gint64>(interval.count() * 1e6 + 0.5));
    GSource* source = g_source_new(&repeatingSourceFuncs, sizeof(RepeatingSource));
    // g_source_new allocated sizeof(RepeatingSource), so the extra field follows the GSource,
    // which must stay the first member.
    reinterpret_cast<RepeatingSource*>(source)->intervalMicros = micros;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The first run falls one interval from now.
    g_source_set_ready_time(source, g_get_monotonic_time() + micros);
    TaskId id;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->nextId;
        // The entry outlives every run. Only cancelTask or the destructor removes it.
        state_->sources.emplace(id, g_source_ref(source));
    }
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Payload*>(data);
            // Ends the repetition once the runner's State is gone.
            if (!p->state.lock()) return G_SOURCE_REMOVE;
            if (p->task) p->task();
            return G_SOURCE_CONTINUE;
        },
        new Payload{state_, std::move(task)}, [](gpointer data) { delete static_cast<Payload*>(data); });
    g_source_attach(source, context_.get());
    g_source_unref(source);
    return id;
}

// An unknown or already finished id returns here. Otherwise the entry is taken under the lock, and
// the source is destroyed outside it, which detaches the source and frees its payload.
void GLibTaskRunner::cancelTask(TaskId id) {
    GSource* source = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->sources.find(id);
        if (it == state_->sources.end()) return;
        source = it->second;
        state_->sources.erase(it);
    }
    g_source_destroy(source);
    g_source_unref(source);
}

bool GLibTaskRunner::runsTasksOnCurrentThread() const {
    if (g_main_context_is_owner(context_.get())) return true;
    if (std::this_thread::get_id() != homeThread_) return false;
    // The home thread, not running the loop now: it runs the tasks unless
    // another thread owns the context (acquiring fails then).
    if (!g_main_context_acquire(context_.get())) return false;
    // Acquiring only probes whether another thread owns the context, so it is released at once.
    g_main_context_release(context_.get());
    return true;
}

// ---- ThreadTaskRunner -----------------------------------------------------

struct ThreadTaskRunner::State {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    TaskId nextId = 0;
    // Keyed by (due, id), so equal due times run in posting order, because ids only increase.
    std::map<std::tuple<Clock::time_point, TaskId>, Task> queue;
    // Lets cancelTask rebuild an entry's queue key from its id.
    std::map<TaskId, Clock::time_point> dueById;
    std::map<TaskId, Clock::duration> intervalById;  // repeating tasks
    std::thread::id threadId;
    std::thread thread;
};

ThreadTaskRunner::ThreadTaskRunner() : state_(std::make_shared<State>()) {
    auto state = state_;
    // The worker captures its own shared_ptr, so State outlives the runner when the thread is
    // detached.
    state_->thread = std::thread([state] {
        std::unique_lock lock(state->mutex);
        state->threadId = std::this_thread::get_id();
        while (!state->stopping) {
            if (state->queue.empty()) {
                // Waits with no predicate; after any wake-up, including a spurious one, the loop
                // checks stopping and the queue again.
                state->wake.wait(lock);
                continue;
            }
            auto it = state->queue.begin();
            auto due = std::get<0>(it->first);
            if (State::Clock::now() < due) {
                // Wakes when the head is due or on a notify (a new task, a cancel or shutdown),
                // then starts over, because the head may have changed.
                state->wake.wait_until(lock, due);
                continue;
            }
            const TaskId id = std::get<1>(it->first);
            Task task = std::move(it->second);
            state->dueById.erase(id);
            state->queue.erase(it);
            if (auto repeating = state->intervalById.find(id); repeating != state->intervalById.end()) {
                // The next run is due one interval after this one was due;
                // runs already missed are skipped.
                const auto interval = repeating->second;
                auto next = due + interval;
                const auto now = State::Clock::now();
                // Example: due 0, interval 10, now 35. next = 10, and (35 − 10) / 10 + 1 = 3, so
                // next becomes 10 + 30 = 40.
                if (next <= now) next += ((now - next) / interval + 1) * interval;
                // A copy of the task is re-queued before this run, so cancelTask during the run
                // removes the next one.
                state->queue.emplace(std::make_tuple(next, id), task);
                state->dueById.emplace(id, next);
            }
            // The lock is released while the task runs, so the task and other threads can post or
            // cancel without blocking on it.
            lock.unlock();
            task();
            lock.lock();
        }
    });
}

ThreadTaskRunner::~ThreadTaskRunner() { shutdown(); }

void ThreadTaskRunner::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
        state_->dueById.clear();
        state_->intervalById.clear();
    }
    state_->wake.notify_all();
    if (!state_->thread.joinable()) return;
    // A thread cannot join itself. When shutdown is called from a task on the worker, the thread
    // is detached, and it exits after the task returns because stopping is set.
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

TaskId ThreadTaskRunner::postDelayedTask(Duration delay, Task task) {
    auto due = State::Clock::now() +
               std::chrono::duration_cast<State::Clock::duration>(Duration(std::max(0.0, delay.count())));
    TaskId id;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->nextId;
        // After shutdown an id is still handed out, but the task is dropped.
        if (state_->stopping) return id;
        state_->queue.emplace(std::make_tuple(due, id), std::move(task));
        state_->dueById.emplace(id, due);
    }
    state_->wake.notify_all();
    return id;
}

TaskId ThreadTaskRunner::postRepeatingTask(Duration interval, Task task) {
    // At least one clock tick, so the division when rescheduling never divides by zero.
    const auto step = std::max<State::Clock::duration>(
        State::Clock::duration(1), std::chrono::duration_cast<State::Clock::duration>(interval));
    TaskId id;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->nextId;
        if (state_->stopping) return id;
        auto due = State::Clock::now() + step;
        state_->queue.emplace(std::make_tuple(due, id), std::move(task));
        state_->dueById.emplace(id, due);
        state_->intervalById.emplace(id, step);
    }
    state_->wake.notify_all();
    return id;
}

void ThreadTaskRunner::cancelTask(TaskId id) {
    std::lock_guard lock(state_->mutex);
    // Dropping the interval stops any further re-queueing. An id with no queued entry returns
    // after that.
    state_->intervalById.erase(id);
    auto it = state_->dueById.find(id);
    if (it == state_->dueById.end()) return;
    state_->queue.erase(std::make_tuple(it->second, id));
    state_->dueById.erase(it);
}

bool ThreadTaskRunner::runsTasksOnCurrentThread() const {
    return std::this_thread::get_id() == state_->thread.get_id();
}

// ---- SystemClock ----------------------------------------------------------

Date SystemClock::now() const {
    // Seconds since the system clock's epoch, as a double that keeps the fraction.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

}  // namespace tralivo::native

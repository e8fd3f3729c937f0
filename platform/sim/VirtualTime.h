#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/api/TaskRunner.h"

namespace tralivo::sim {

class VirtualTime;

// A task runner on the virtual clock. Every runner made by one VirtualTime
// shares its queue, so main-queue and background tasks of several simulated
// processes run in one deterministic order: by due time, then posting order.
class FakeTaskRunner final : public TaskRunner {
public:
    FakeTaskRunner(VirtualTime& time, std::string name) : time_(time), name_(std::move(name)) {}
    TaskId postDelayedTask(Duration delay, Task task) override;
    TaskId postRepeatingTask(Duration interval, Task task) override;
    void cancelTask(TaskId id) override;
    bool runsTasksOnCurrentThread() const override;
    const std::string& name() const { return name_; }

private:
    VirtualTime& time_;
    std::string name_;
};

// The time environment of a test: a virtual clock and the runners on it.
// Nothing advances by itself; a test says how far time moves.
//
//   sim::VirtualTime time;                     // first member of a fixture
//   thing.start(time.mainRunner(), time.clock());
//   time.fastForwardBy(seconds(0.199));        // not yet
//   time.fastForwardBy(seconds(0.001));        // now it ran
class VirtualTime final : public Clock {
public:
    // The clock starts at a fixed moment so that tests are repeatable.
    explicit VirtualTime(Date start = Date{1'800'000'000.0});
    ~VirtualTime() override;

    Date now() const override;
    Clock& clock() { return *this; }

    // The default simulated process's main queue and background queue.
    FakeTaskRunner& mainRunner() { return *main_; }
    FakeTaskRunner& backgroundRunner() { return *background_; }
    // Another runner on the same clock (a further simulated process, say).
    FakeTaskRunner& createRunner(const std::string& name);

    // Runs, in order, every task due within d, moving the clock to each task's
    // due moment as it runs it, and leaves the clock at now + d. Tasks posted
    // meanwhile run too when they fall due within the window.
    void fastForwardBy(Duration d);
    // Runs every task already due, including those they post with no delay.
    void runUntilIdle();

    // Every task starts this long after it falls due, as on a loaded desktop;
    // the clock stands at the late moment while the task runs. Default 0.
    void setDispatchLatency(Duration latency);

    std::optional<Duration> nextPendingDelay() const;
    std::size_t pendingCount() const;
    std::size_t pendingCount(const FakeTaskRunner& runner) const;

private:
    friend class FakeTaskRunner;
    struct Pending {
        FakeTaskRunner* runner;
        TaskRunner::Task task;
    };
    using Key = std::tuple<double, std::uint64_t>;  // due (virtual seconds), sequence

    TaskId post(FakeTaskRunner* runner, Duration delay, TaskRunner::Task task,
                std::optional<double> repeatInterval = std::nullopt);
    void cancel(TaskId id);
    bool runNextDueBy(double limit);

    mutable std::recursive_mutex mutex_;
    double start_;
    double elapsed_ = 0;  // virtual seconds since start_
    std::uint64_t sequence_ = 0;
    std::map<Key, Pending> queue_;
    std::map<TaskId, Key> keysById_;
    std::map<TaskId, double> intervalsById_;  // repeating tasks
    double latency_ = 0;
    const FakeTaskRunner* running_ = nullptr;
    std::vector<std::unique_ptr<FakeTaskRunner>> runners_;
    FakeTaskRunner* main_;
    FakeTaskRunner* background_;
};

}  // namespace tralivo::sim

/*
 * Tests for sim::VirtualTime, a simulated clock that runs the tasks posted to its main and
 * background runners only as fastForwardBy or runUntilIdle moves time forward. Tasks run in order
 * of due moment, and tasks due at the same moment run in posting order, whichever runner they were
 * posted to. While a task runs, the clock reads that task's due moment. Cancelled tasks never run,
 * and neither do the tasks of OneShotTimers that are destroyed or restarted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/api/TaskRunner.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

TEST(VirtualTime, DelayedTaskRunsExactlyWhenDue) {
    sim::VirtualTime time;
    int runs = 0;
    time.mainRunner().postDelayedTask(seconds(0.2), [&] { ++runs; });
    time.fastForwardBy(seconds(0.199));
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(time.nextPendingDelay());
    // 0.2 − 0.199 leaves 0.001 s, compared with a tolerance because seconds are doubles.
    EXPECT_NEAR(time.nextPendingDelay()->count(), 0.001, 1e-9);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(VirtualTime, EqualDueTimesRunInPostingOrderAcrossRunners) {
    sim::VirtualTime time;
    std::vector<std::string> order;
    time.backgroundRunner().postDelayedTask(seconds(1), [&] { order.push_back("bg-1"); });
    time.mainRunner().postDelayedTask(seconds(1), [&] { order.push_back("main-1"); });
    time.mainRunner().postDelayedTask(seconds(0.5), [&] {
        order.push_back("main-0.5");
        // Posted later with the same due moment: runs after the earlier posts.
        time.mainRunner().postDelayedTask(seconds(0.5), [&] { order.push_back("main-nested"); });
    });
    time.fastForwardBy(seconds(1));
    // main-0.5 runs at 0.5 and posts main-nested, due at 1.0. The bg-1 and main-1 tasks share that
    // moment but were posted earlier, so they run first.
    EXPECT_EQ(order, (std::vector<std::string>{"main-0.5", "bg-1", "main-1", "main-nested"}));
}

TEST(VirtualTime, ClockMovesToEachTaskAsItRuns) {
    sim::VirtualTime time(Date{1000});
    std::vector<double> seen;
    time.mainRunner().postDelayedTask(seconds(0.3), [&] { seen.push_back(time.now().secondsSince1970); });
    time.mainRunner().postDelayedTask(seconds(0.1), [&] { seen.push_back(time.now().secondsSince1970); });
    time.fastForwardBy(seconds(5));
    // Tasks run by due moment, not by posting order. After the last task, the clock still advances
    // to the end of the span: 1000 + 5.
    EXPECT_EQ(seen, (std::vector<double>{1000.1, 1000.3}));
    EXPECT_DOUBLE_EQ(time.now().secondsSince1970, 1005);
}

TEST(VirtualTime, CancelledTasksAndOneShotTimersDoNotRun) {
    sim::VirtualTime time;
    int runs = 0;
    TaskId id = time.mainRunner().postDelayedTask(seconds(1), [&] { ++runs; });
    time.mainRunner().cancelTask(id);
    {
        OneShotTimer timer(time.mainRunner());
        timer.start(seconds(1), [&] { ++runs; });
        EXPECT_TRUE(timer.isRunning());
    }  // destroyed: its task is cancelled
    OneShotTimer rearmed(time.mainRunner());
    rearmed.start(seconds(1), [&] { runs += 10; });
    rearmed.start(seconds(2), [&] { runs += 100; });
    time.fastForwardBy(seconds(3));
    // Restarting replaces the 1 s task, so only the +100 task runs.
    EXPECT_EQ(runs, 100);
    EXPECT_FALSE(rearmed.isRunning());
}

TEST(VirtualTime, RunUntilIdleRunsOnlyWhatIsDue) {
    sim::VirtualTime time;
    int runs = 0;
    time.mainRunner().postTask([&] {
        ++runs;
        time.mainRunner().postTask([&] { ++runs; });
    });
    time.mainRunner().postDelayedTask(seconds(0.1), [&] { runs += 100; });
    time.runUntilIdle();
    // The nested task is due now and runs in the same call. The 0.1 s task stays pending.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(time.pendingCount(), 1u);
    EXPECT_EQ(time.pendingCount(time.mainRunner()), 1u);
    EXPECT_EQ(time.pendingCount(time.backgroundRunner()), 0u);
}

TEST(VirtualTime, RunnerKnowsWhetherItIsRunning) {
    sim::VirtualTime time;
    bool mainOnMain = false, mainOnBackground = true;
    // Outside any task, the main runner counts as current.
    EXPECT_TRUE(time.mainRunner().runsTasksOnCurrentThread());
    time.backgroundRunner().postTask([&] {
        mainOnBackground = time.mainRunner().runsTasksOnCurrentThread();
        mainOnMain = time.backgroundRunner().runsTasksOnCurrentThread();
    });
    time.runUntilIdle();
    EXPECT_FALSE(mainOnBackground);
    EXPECT_TRUE(mainOnMain);
}

}  // namespace
}  // namespace tralivo

/*
 * Checks the GLib and thread task runners against real threads and timers: posted tasks run in
 * order, delayed and repeating tasks can be cancelled, and runsTasksOnCurrentThread follows
 * whichever thread holds the context. Each GLib test makes its own GMainContext and drives it with
 * spinUntil. The runner lives in an inner block, so it is destroyed before the context is popped
 * and unreffed. The ThreadTaskRunner tests have no context to spin and only wait for results from
 * its worker.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/core/GLibTaskRunner.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using testing::spinUntil;

TEST(GLibTaskRunner, RunsPostedTasksInOrderAndHonoursCancel) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        native::GLibTaskRunner runner(context);
        std::vector<std::string> order;
        // Posted in the order late (20 ms), cancelled (10 ms), then two immediate tasks; the
        // expected first, second, late shows that immediate tasks run in posting order ahead of
        // the delayed ones.
        runner.postDelayedTask(seconds(0.02), [&] { order.push_back("late"); });
        TaskId cancelled = runner.postDelayedTask(seconds(0.01), [&] { order.push_back("cancelled"); });
        runner.postTask([&] { order.push_back("first"); });
        runner.postTask([&] { order.push_back("second"); });
        runner.cancelTask(cancelled);
        // Had the cancel failed, the 10 ms task would come before the 20 ms one, so the third
        // entry would read cancelled instead of late.
        spinUntil(context, [&] { return order.size() >= 3; });
        EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "late"}));
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

TEST(GLibTaskRunner, TasksPostedFromAnotherThreadRunOnTheContext) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        native::GLibTaskRunner runner(context);
        std::atomic<bool> ranOnOwner{false};
        std::atomic<bool> done{false};
        // The poster thread never owns the context; joining it before spinning ensures the task is
        // already queued.
        std::thread poster([&] {
            runner.postTask([&] {
                ranOnOwner = runner.runsTasksOnCurrentThread();
                done = true;
            });
        });
        poster.join();
        // Acquiring makes this thread the context's owner, so runsTasksOnCurrentThread inside the
        // task is true only if the task ran here and not on the poster.
        g_main_context_acquire(context);
        spinUntil(context, [&] { return done.load(); });
        g_main_context_release(context);
        EXPECT_TRUE(ranOnOwner);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// A repeating task runs again and again until cancelled, also from its own run.
TEST(GLibTaskRunner, RepeatingTaskRunsUntilCancelled) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        native::GLibTaskRunner runner(context);
        int runs = 0;
        TaskId id = 0;
        // The lambda reads id by reference; it cannot run before the spinUntil below iterates the
        // context, by which time id holds the returned value.
        id = runner.postRepeatingTask(seconds(0.005), [&] {
            if (++runs == 3) runner.cancelTask(id);
        });
        bool later = false;
        spinUntil(context, [&] { return runs >= 3; });
        // Thirty milliseconds is six more 5 ms periods, so a run that survived the cancel would
        // raise runs above 3 before later becomes true.
        runner.postDelayedTask(seconds(0.03), [&] { later = true; });
        spinUntil(context, [&] { return later; });
        EXPECT_EQ(runs, 3);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

TEST(ThreadTaskRunner, RepeatingTaskRunsUntilCancelled) {
    native::ThreadTaskRunner runner;
    std::atomic<int> runs{0};
    // Atomic because the worker reads id inside the task while this thread stores the returned
    // value.
    std::atomic<TaskId> id{0};
    id = runner.postRepeatingTask(seconds(0.005), [&] {
        if (++runs == 3) runner.cancelTask(id);
    });
    std::atomic<bool> later{false};
    ASSERT_TRUE(spinUntil([&] { return runs >= 3; }));
    runner.postDelayedTask(seconds(0.03), [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later.load(); }));
    EXPECT_EQ(runs, 3);
}

TEST(GLibTaskRunner, ItsThreadIsTheOneThatMadeItUntilAnotherOwnsTheContext) {
    // Here the context is never pushed as thread default, and no thread acquires it until the
    // owner thread below.
    GMainContext* context = g_main_context_new();
    {
        native::GLibTaskRunner runner(context);
        // No loop runs yet: the programs start their work before it does.
        EXPECT_TRUE(runner.runsTasksOnCurrentThread());
        bool elsewhere = true;
        // A fresh thread did not make the runner, so the answer there is false.
        std::thread([&] { elsewhere = runner.runsTasksOnCurrentThread(); }).join();
        EXPECT_FALSE(elsewhere);

        // acquired lets the main thread check while the other thread holds the context; release
        // keeps it held until those checks are done.
        std::latch acquired(1), release(1);
        bool onOwner = false;
        std::thread owner([&] {
            g_main_context_acquire(context);
            onOwner = runner.runsTasksOnCurrentThread();
            acquired.count_down();
            release.wait();
            g_main_context_release(context);
        });
        acquired.wait();
        EXPECT_TRUE(onOwner);
        // While another thread holds the context, even the thread that made the runner answers
        // false.
        EXPECT_FALSE(runner.runsTasksOnCurrentThread());
        release.count_down();
        owner.join();
        // Once the context is released, the answer returns to the thread that made the runner.
        EXPECT_TRUE(runner.runsTasksOnCurrentThread());
    }
    g_main_context_unref(context);
}

TEST(ThreadTaskRunner, RunsDelayedTasksOffTheCallingThread) {
    native::ThreadTaskRunner runner;
    std::atomic<int> state{0};
    std::atomic<bool> onWorker{false};
    runner.postDelayedTask(seconds(0.01), [&] {
        onWorker = runner.runsTasksOnCurrentThread();
        state = 1;
    });
    // The cancelled task is due at 5 ms, before the kept one at 10 ms, so a failed cancel would
    // leave state at 2 first.
    TaskId cancelled = runner.postDelayedTask(seconds(0.005), [&] { state = 2; });
    runner.cancelTask(cancelled);
    testing::waitFor([&] { return state != 0; }, 5);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(onWorker);
    // The test thread is never the worker, so the runner answers false here.
    EXPECT_FALSE(runner.runsTasksOnCurrentThread());
}

}  // namespace
}  // namespace tralivo

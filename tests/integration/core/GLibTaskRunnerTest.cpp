#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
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
        runner.postDelayedTask(seconds(0.02), [&] { order.push_back("late"); });
        TaskId cancelled = runner.postDelayedTask(seconds(0.01), [&] { order.push_back("cancelled"); });
        runner.postTask([&] { order.push_back("first"); });
        runner.postTask([&] { order.push_back("second"); });
        runner.cancelTask(cancelled);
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
        std::thread poster([&] {
            runner.postTask([&] {
                ranOnOwner = runner.runsTasksOnCurrentThread();
                done = true;
            });
        });
        poster.join();
        g_main_context_acquire(context);
        spinUntil(context, [&] { return done.load(); });
        g_main_context_release(context);
        EXPECT_TRUE(ranOnOwner);
    }
    g_main_context_pop_thread_default(context);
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
    TaskId cancelled = runner.postDelayedTask(seconds(0.005), [&] { state = 2; });
    runner.cancelTask(cancelled);
    testing::waitFor([&] { return state != 0; }, 5);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(runner.runsTasksOnCurrentThread());
}

}  // namespace
}  // namespace tralivo

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <vector>

#include "common/support/RepeatingTimer.h"
#include "platform/sim/VirtualTime.h"
#include "tests/unit/support/SteppedThreadRunner.h"

namespace tralivo {
namespace {

TEST(RepeatingTimer, TicksEveryIntervalOnlyAfterResumeAndOnlyOnce) {
    sim::VirtualTime time;
    RepeatingTimer timer(time.backgroundRunner(), seconds(0.1));
    int ticks = 0;
    timer.setEventHandler([&] { ++ticks; });
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(ticks, 0);  // suspended: nothing
    EXPECT_EQ(timer.state(), RepeatingTimer::State::suspended);

    timer.resume();
    timer.resume();  // a second resume starts nothing more
    time.fastForwardBy(seconds(0.099));
    EXPECT_EQ(ticks, 0);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(ticks, 1);
    time.fastForwardBy(seconds(0.4));
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(time.pendingCount(time.backgroundRunner()), 1u);
}

// A tick that starts late does not move the later ones: the timer does not
// drift by the latency of the runner.
TEST(RepeatingTimer, KeepsItsCadenceWhenEachTickStartsLate) {
    sim::VirtualTime time;
    time.setDispatchLatency(seconds(0.03));
    const double start = time.now().secondsSince1970;
    RepeatingTimer timer(time.backgroundRunner(), seconds(1));
    std::vector<double> ticks;
    timer.setEventHandler([&] { ticks.push_back(time.now().secondsSince1970 - start); });
    timer.resume();
    time.fastForwardBy(seconds(3.5));
    ASSERT_EQ(ticks.size(), 3u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], double(i) + 1.03, 1e-6) << i;
}

TEST(RepeatingTimer, HandlerSetLaterIsUsedFromTheNextTickAndEmptyTicksDoNothing) {
    sim::VirtualTime time;
    RepeatingTimer timer(time.backgroundRunner(), seconds(1));
    timer.resume();
    time.fastForwardBy(seconds(1));  // ticks with no handler
    int ticks = 0;
    timer.setEventHandler([&] { ++ticks; });
    time.fastForwardBy(seconds(2));
    EXPECT_EQ(ticks, 2);
}

TEST(RepeatingTimer, StopEndsItForGoodAlsoWhenNeverResumed) {
    sim::VirtualTime time;
    int ticks = 0;
    {
        RepeatingTimer never(time.backgroundRunner(), seconds(0.1));
        never.setEventHandler([&] { ++ticks; });
        never.stop();
        EXPECT_EQ(never.state(), RepeatingTimer::State::resumed);  // cancelled, then resumed once
        never.resume();                                              // and never starts again
    }
    RepeatingTimer timer(time.backgroundRunner(), seconds(0.1));
    timer.setEventHandler([&] { ++ticks; });
    timer.resume();
    time.fastForwardBy(seconds(0.25));
    EXPECT_EQ(ticks, 2);
    timer.stop();
    timer.setEventHandler([&] { ticks += 100; });
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(RepeatingTimer, DestroyedTimerLeavesNothingBehind) {
    sim::VirtualTime time;
    int ticks = 0;
    {
        RepeatingTimer timer(time.backgroundRunner(), seconds(0.1));
        timer.setEventHandler([&] { ++ticks; });
        timer.resume();
    }
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(RepeatingTimer, HandlerMayStopItsOwnTimer) {
    sim::VirtualTime time;
    RepeatingTimer timer(time.backgroundRunner(), seconds(0.1));
    int ticks = 0;
    timer.setEventHandler([&] {
        if (++ticks == 3) timer.stop();
    });
    timer.resume();
    time.fastForwardBy(seconds(2));
    EXPECT_EQ(ticks, 3);
}

// What the handler uses may be destroyed as soon as stop() returns: a tick
// under way on the runner's thread is waited for.
TEST(RepeatingTimer, StopFromAnotherThreadWaitsForTheTickUnderWay) {
    testing::SteppedThreadRunner runner;
    RepeatingTimer timer(runner, seconds(1));
    std::latch entered(1), release(1);
    std::atomic<bool> finished{false};
    timer.setEventHandler([&] {
        entered.count_down();
        release.wait();
        finished = true;
    });
    timer.resume();
    runner.runNext();
    entered.wait();
    // stop() cancels the next tick first; only then may this one go on.
    runner.onCancel([&] { release.count_down(); });
    timer.stop();
    EXPECT_TRUE(finished);
}

TEST(RepeatingTimer, HandlerMayStopAndDestroyItsOwnTimer) {
    testing::SteppedThreadRunner runner;
    auto timer = std::make_unique<RepeatingTimer>(runner, seconds(1));
    std::latch done(1);
    timer->setEventHandler([&] {
        timer->stop();  // not waited for: it is this very tick
        timer.reset();
        done.count_down();
    });
    timer->resume();
    runner.runNext();
    done.wait();
    EXPECT_EQ(timer, nullptr);
}

}  // namespace
}  // namespace tralivo

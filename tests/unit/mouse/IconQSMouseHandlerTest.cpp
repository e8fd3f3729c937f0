/*
 * Checks that IconQSMouseHandler keeps its input monitors installed only between start and stop,
 * forwards each watched event kind to its callback, and copes with a callback that destroys the
 * handler. The fake input monitor decides which monitor kinds the platform supports and counts the
 * monitors that are installed. The callback dereferences the event, so every delivery must carry
 * one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Tralivo_Quick_Search/IconQSMouseHandler.h"
#include "platform/sim/FakeInputMonitor.h"

namespace tralivo {
namespace {

class IconQSMouseHandlerTest : public ::testing::Test {
protected:
    sim::FakeInputMonitor input;
    std::vector<InputEventKind> seen;
    std::unique_ptr<IconQSMouseHandler> handler = std::make_unique<IconQSMouseHandler>(
        input, [this](const std::optional<InputEvent>& e) { seen.push_back(e->kind); });

    // Sends one event of each kind. Left releases are never delivered, and system-defined events
    // are delivered only where that monitor kind is supported.
    void everything() {
        input.pressLeft({1, 1});
        input.releaseLeft({1, 1});
        input.pressRight({2, 2});
        input.scroll();
        input.pressKey();
        input.send(InputEvent{InputEventKind::SystemDefined, {3, 3}, 0, 0});
    }
};

TEST_F(IconQSMouseHandlerTest, WatchesPressesScrollAndKeysOnlyWhileStarted) {
    everything();
    EXPECT_TRUE(seen.empty());

    handler->start();
    EXPECT_TRUE(handler->isStarted);
    // Swipe, touch and system-defined monitors do not exist on X11.
    EXPECT_EQ(handler->installedMonitorCountForTesting(), 4);
    EXPECT_FALSE(handler->eventHandlerSwipe->monitor.has_value());
    everything();
    EXPECT_EQ(seen, (std::vector<InputEventKind>{InputEventKind::LeftMouseDown, InputEventKind::RightMouseDown,
                                                 InputEventKind::ScrollWheel, InputEventKind::KeyDown}));

    handler->stop();
    // A second stop changes nothing and leaves no monitor installed.
    handler->stop();
    EXPECT_FALSE(handler->isStarted);
    EXPECT_EQ(input.monitorCount(), 0u);
    seen.clear();
    everything();
    EXPECT_TRUE(seen.empty());
}

TEST_F(IconQSMouseHandlerTest, StartingTwiceDoesNotDoubleTheCallbacks) {
    handler->start();
    // A second start installs no further monitors, so one key press reaches the callback once.
    handler->start();
    input.pressKey();
    EXPECT_EQ(seen.size(), 1u);
    handler->stop();
    EXPECT_EQ(input.monitorCount(), 0u);
}

TEST_F(IconQSMouseHandlerTest, PlatformWithEveryMonitorGetsAllSeven) {
    // Setting every bit marks every monitor kind as supported, so system-defined events are
    // delivered too.
    input.supportedMask = ~0ull;
    handler->start();
    EXPECT_EQ(handler->installedMonitorCountForTesting(), 7);
    input.send(InputEvent{InputEventKind::SystemDefined, {3, 3}, 0, 0});
    EXPECT_EQ(seen, (std::vector<InputEventKind>{InputEventKind::SystemDefined}));
}

// The icon closes itself from the callback: the handler is stopped and
// destroyed while the monitor that called it is being dispatched.
TEST_F(IconQSMouseHandlerTest, CallbackMayDestroyTheHandler) {
    int calls = 0;
    handler = std::make_unique<IconQSMouseHandler>(input, [&](const std::optional<InputEvent>&) {
        ++calls;
        // Destroying the handler from inside its own callback must remove its monitors without
        // calling the callback again.
        handler.reset();
    });
    handler->start();
    input.pressLeft({5, 5});
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(input.monitorCount(), 0u);
    // After destruction, a later key press reaches no callback.
    input.pressKey();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tralivo

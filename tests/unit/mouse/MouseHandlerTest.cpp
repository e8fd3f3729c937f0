/*
 * Drives MouseHandler with scripted left-button presses, releases and waits on virtual time, and
 * compares the gestures it reports once each release settles. Each Case pairs a sequence of Steps
 * with the gestures expected. The parameterized test runs the steps, checks that nothing arrives
 * before 0.2 s, then compares every field. A second fixture checks the shortcut record built from
 * the last press and the pointer, and that destroying the handler removes its two monitors and
 * cancels pending settles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Tralivo_Quick_Search/MouseHandler.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

// One scripted input: a press or a release with its click count, a release the monitor does not
// report, or a wait in seconds.
struct Step {
    enum Kind { Press, Release, ReleaseWithoutEvent, Wait } kind;
    Point at{};
    int clickCount = 1;
    double waitSeconds = 0;
};
Step press(Point at, int count = 1) { return {Step::Press, at, count}; }
Step release(Point at, int count = 1) { return {Step::Release, at, count}; }
Step releaseWithoutEvent(Point at) { return {Step::ReleaseWithoutEvent, at}; }
Step wait(double s) { return {Step::Wait, {}, 0, s}; }

struct Expected {
    EventType event;
    Eventdirection direction;
    int clickCount;
    Point mouseLocation;
    Point popUpLocation;
    Point mouseDownLocation;
    Point mouseUpLocation;
    Point mouseMiddleLocation;
    Point mouseTopLocation;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Expected> gestures;
};

// Makes gtest print a case by its name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// kDrop is taken off the press height to place a popup: 100 - 80/7 gives the 88.5714... the first
// double click expects.
constexpr double kDrop = 80.0 / 7.0;

class MouseHandlerTest : public ::testing::TestWithParam<Case> {
protected:
    sim::VirtualTime time;
    sim::FakeInputMonitor input;
    std::vector<EventHandlerType> gestures;
    // Records each reported gesture. Settle steps are given the virtual main runner, so they fire
    // only as fastForwardBy advances time.
    std::unique_ptr<MouseHandler> handler = std::make_unique<MouseHandler>(
        input, time.mainRunner(), [this](const EventHandlerType& e) { gestures.push_back(e); });

    // Presses and releases go through the fake monitor at once. Waits advance virtual time, which
    // may fire settle steps that fall due in between.
    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::Press: input.pressLeft(s.at, s.clickCount); break;
            case Step::Release: input.releaseLeft(s.at, s.clickCount); break;
            case Step::ReleaseWithoutEvent: input.releaseLeftWithoutEvent(s.at); break;
            case Step::Wait: time.fastForwardBy(seconds(s.waitSeconds)); break;
            }
        }
    }
};

// Each sequence ends with a release; its settle step is due 0.2 s later.
TEST_P(MouseHandlerTest, SettlesEachReleaseAfterTwoTenthsOfASecond) {
    const Case& c = GetParam();
    run(c.steps);
    std::size_t before = gestures.size();
    time.fastForwardBy(seconds(0.199));
    EXPECT_EQ(gestures.size(), before) << "nothing may happen before 0.2 s";
    time.fastForwardBy(seconds(0.001));

    // The count is asserted before indexing, so a missing or extra gesture stops the comparison.
    ASSERT_EQ(gestures.size(), c.gestures.size());
    for (std::size_t i = 0; i < gestures.size(); ++i) {
        SCOPED_TRACE("gesture " + std::to_string(i));
        const EventHandlerType& got = gestures[i];
        const Expected& want = c.gestures[i];
        EXPECT_EQ(got.event, want.event);
        EXPECT_EQ(got.direction, want.direction);
        EXPECT_EQ(got.clickCount, want.clickCount);
        EXPECT_DOUBLE_EQ(got.mouseLocation.x, want.mouseLocation.x);
        EXPECT_DOUBLE_EQ(got.mouseLocation.y, want.mouseLocation.y);
        EXPECT_DOUBLE_EQ(got.popUpLocation.x, want.popUpLocation.x);
        EXPECT_DOUBLE_EQ(got.popUpLocation.y, want.popUpLocation.y);
        EXPECT_EQ(got.mouseDownLocation, want.mouseDownLocation);
        EXPECT_EQ(got.mouseUpLocation, want.mouseUpLocation);
        EXPECT_DOUBLE_EQ(got.mouseMiddleLocation.x, want.mouseMiddleLocation.x);
        EXPECT_DOUBLE_EQ(got.mouseMiddleLocation.y, want.mouseMiddleLocation.y);
        EXPECT_EQ(got.mouseTopLocation, want.mouseTopLocation);
    }
}

// Drags of 15 or less, as to (110,108) or (100,115), report nothing, while 16 to the right
// selects. A single click reports nothing. A run of three or more clicks reports one selection and
// no double click. A double click's popup x is the click x less 50; a selection's is the smaller
// of the press and release x.
const Point p100{100, 100};

// mouseLocation is the release point plus 10 for right or minus 34 for left, and minus 40 for
// bottom or plus 20 for top; for DragRight, 116 + 10 = 126 and 100 - 40 = 60. Direction is right
// when the release x exceeds the press x, and top when the release y exceeds the press y. Middle
// is the midpoint of press and release; top takes the midpoint's x with the larger y.
INSTANTIATE_TEST_SUITE_P(
    ClickSequences, MouseHandlerTest,
    ::testing::Values(
        Case{"DoubleClick",
             {press(p100), release(p100), wait(0.1), press(p100, 2), release(p100, 2)},
             {{EventType::DoubleClick, {"left", "bottom"}, 2, {66, 60}, {50, 88.571428571428571}, p100, p100, p100, p100}}},
        Case{"SingleClick", {press(p100), release(p100)}, {}},
        Case{"ReleaseWithoutEventCountsAsOneClick", {press(p100), releaseWithoutEvent(p100)}, {}},
        Case{"ShortDragSelectsNothing", {press(p100), release({110, 108}, 0)}, {}},
        Case{"DragOfExactlyFifteenSelectsNothing", {press(p100), release({100, 115}, 0)}, {}},
        Case{"DragRight",
             {press(p100), release({116, 100}, 0)},
             {{EventType::SelectedText, {"right", "bottom"}, 0, {126, 60}, {100, 100 - kDrop}, p100, {116, 100},
               {108, 100}, {108, 100}}}},
        Case{"DragUpAndLeft",
             {press({200, 100}), release({150, 130}, 0)},
             {{EventType::SelectedText, {"left", "top"}, 0, {116, 150}, {150, 100 - kDrop}, {200, 100}, {150, 130},
               {175, 115}, {175, 130}}}},
        Case{"TripleClickGivesOneSelectionAndNoDoubleClick",
             {press(p100), release(p100), wait(0.1), press(p100, 2), release(p100, 2), wait(0.1), press(p100, 3),
              release(p100, 3)},
             {{EventType::SelectedText, {"left", "bottom"}, 3, {66, 60}, {100, 100 - kDrop}, p100, p100, p100, p100}}},
        Case{"QuadrupleClickStillOneSelection",
             {press(p100), release(p100), wait(0.1), press(p100, 2), release(p100, 2), wait(0.1), press(p100, 3),
              release(p100, 3), wait(0.1), press(p100, 4), release(p100, 4)},
             {{EventType::SelectedText, {"left", "bottom"}, 4, {66, 60}, {100, 100 - kDrop}, p100, p100, p100, p100}}},
        // The second gesture's press position is its own, not the first's release.
        Case{"TwoDoubleClicksInTurn",
             {press(p100), release(p100), press(p100, 2), release(p100, 2), wait(1.0), press({300, 200}),
              release({300, 200}), press({300, 200}, 2), release({300, 200}, 2)},
             {{EventType::DoubleClick, {"left", "bottom"}, 2, {66, 60}, {50, 100 - kDrop}, p100, p100, p100, p100},
              {EventType::DoubleClick, {"left", "bottom"}, 2, {266, 160}, {250, 200 - kDrop}, {300, 200},
               {300, 200}, {300, 200}, {300, 200}}}}),
    [](const auto& info) { return info.param.name; });

class MouseHandlerLifetimeTest : public ::testing::Test {
protected:
    sim::VirtualTime time;
    sim::FakeInputMonitor input;
    int calls = 0;
    std::unique_ptr<MouseHandler> handler =
        std::make_unique<MouseHandler>(input, time.mainRunner(), [this](const EventHandlerType&) { ++calls; });
};

// With no event, makeEventHandlerType builds a shortcut record. It takes the press from the last
// press and the release from the current pointer, so 100,100 to 400,300 gives right and top and a
// location of 400 + 10, 300 + 20.
TEST_F(MouseHandlerLifetimeTest, ShortcutRecordUsesThePointerAndTheLastPress) {
    input.pressLeft({100, 100});
    input.releaseLeft({100, 100});
    time.fastForwardBy(seconds(1));
    input.movePointer({400, 300});
    EventHandlerType e = handler->makeEventHandlerType(std::nullopt, EventType::HotKey);
    EXPECT_EQ(e.event, EventType::HotKey);
    EXPECT_EQ(e.clickCount, 1);
    EXPECT_EQ(e.mouseDownLocation, (Point{100, 100}));
    EXPECT_EQ(e.mouseUpLocation, (Point{400, 300}));
    EXPECT_EQ(e.direction, (Eventdirection{"right", "top"}));
    EXPECT_EQ(e.mouseLocation, (Point{410, 320}));
    EXPECT_EQ(rawValue(std::nullopt), 3);
}

TEST_F(MouseHandlerLifetimeTest, DestroyingTheHandlerRemovesMonitorsAndDropsPendingSettles) {
    // Constructing the handler installs two monitors.
    EXPECT_EQ(input.monitorCount(), 2u);
    input.pressLeft({100, 100});
    input.releaseLeft({100, 100}, 2);
    // The handler is destroyed while a double click's settle is still pending. The second double
    // click later shows that the removed monitors deliver nothing.
    handler.reset();
    EXPECT_EQ(input.monitorCount(), 0u);
    time.fastForwardBy(seconds(1));
    input.pressLeft({100, 100});
    input.releaseLeft({100, 100}, 2);
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tralivo

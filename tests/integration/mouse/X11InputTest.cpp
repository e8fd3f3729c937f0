/*
 * Drives the X input layer with synthetic pointer and keyboard input from xdotool and checks what
 * reaches the core. X11GestureTest feeds one X11InputMonitor into a MouseHandler and collects the
 * gestures it reports. Each xdotool script runs on another thread through AsyncCommand while the
 * main context spins, so events are handled as they come. Further tests check that
 * IconQSMouseHandler's monitors deliver right clicks, scrolling and keys and go quiet after stop,
 * and that the monitor's click settings follow an XSETTINGS manager played by the test itself.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "SessionHelpers.h"
#include "Tralivo_Quick_Search/IconQSMouseHandler.h"
#include "Tralivo_Quick_Search/MouseHandler.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/x11input/X11InputMonitor.h"
#include "platform/linux/x11input/X11Support.h"

namespace tralivo {
namespace {

using testing::AsyncCommand;
using testing::spinUntil;

// The session's screen is 1280x800: X's (x, y) is the core's (x, 800 - y).
class X11GestureTest : public ::testing::Test {
protected:
    native::GLibTaskRunner mainRunner;
    // Made during member initialisation; SetUp checks it for null before the handler is built on
    // it. Members are destroyed in reverse order, so the handler goes before the monitor and
    // runner it was given.
    std::unique_ptr<native::X11InputMonitor> input = native::X11InputMonitor::create();
    std::vector<EventHandlerType> gestures;
    std::unique_ptr<MouseHandler> handler;

    void SetUp() override {
        ASSERT_NE(input, nullptr) << "needs an X display with XInput 2.2";
        handler = std::make_unique<MouseHandler>(*input, mainRunner,
                                                 [this](const EventHandlerType& e) { gestures.push_back(e); });
    }

    // Plays the xdotool script and waits for the first gesture after it ends.
    void play(const std::string& script) {
        // The command's destructor joins its thread, so play never returns while xdotool still
        // runs.
        AsyncCommand command("xdotool " + script);
        // Waits for both the end of the script and at least one gesture; callers then check that
        // exactly one came.
        ASSERT_TRUE(spinUntil([&] { return command.done() && !gestures.empty(); })) << "no gesture";
        EXPECT_EQ(command.status(), 0);
    }
};

TEST_F(X11GestureTest, DoubleClickOfARealPointer) {
    // X (100, 700) is core (100, 100), the expected mouse-up location. Two clicks 80 ms apart must
    // make one double click.
    play("mousemove 100 700 sleep 0.1 click --repeat 2 --delay 80 1");
    ASSERT_EQ(gestures.size(), 1u);
    const EventHandlerType& e = gestures[0];
    EXPECT_EQ(e.event, EventType::DoubleClick);
    EXPECT_EQ(e.clickCount, 2);
    EXPECT_EQ(e.direction, (Eventdirection{"left", "bottom"}));
    EXPECT_EQ(e.mouseUpLocation, (Point{100, 100}));
    EXPECT_EQ(e.mouseLocation, (Point{66, 60}));
    EXPECT_DOUBLE_EQ(e.popUpLocation.x, 50);
    EXPECT_DOUBLE_EQ(e.popUpLocation.y, 88.571428571428571);
}

// A double click would have settled before the third release did.
TEST_F(X11GestureTest, TripleClickGivesOneSelectionOnly) {
    // X (200, 300) is core (200, 500). Three quick clicks must give a single SelectedText with a
    // count of 3 and no DoubleClick before it.
    play("mousemove 200 300 sleep 0.1 click --repeat 3 --delay 80 1");
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].event, EventType::SelectedText);
    EXPECT_EQ(gestures[0].clickCount, 3);
    EXPECT_EQ(gestures[0].mouseUpLocation, (Point{200, 500}));
}

// The short drag comes first; had it counted, it would be the first gesture.
TEST_F(X11GestureTest, ShortDragIsIgnoredAndALongOneSelects) {
    // The first drag moves 8 right and 6 up, from X (100, 700) to (108, 694), and must be ignored.
    // The second starts where the first ended, so its mouse-down is core (108, 800 - 694 = 106).
    // It ends at X (300, 650), which is core (300, 150).
    play("mousemove 100 700 sleep 0.1 mousedown 1 sleep 0.1 mousemove 108 694 sleep 0.1 mouseup 1 sleep 0.1 "
         "mousedown 1 sleep 0.1 mousemove 150 690 sleep 0.1 mousemove 300 650 sleep 0.1 mouseup 1");
    ASSERT_EQ(gestures.size(), 1u);
    const EventHandlerType& e = gestures[0];
    EXPECT_EQ(e.event, EventType::SelectedText);
    EXPECT_EQ(e.clickCount, 0);
    EXPECT_EQ(e.direction, (Eventdirection{"right", "top"}));
    EXPECT_EQ(e.mouseDownLocation, (Point{108, 106}));
    EXPECT_EQ(e.mouseUpLocation, (Point{300, 150}));
    EXPECT_EQ(e.mouseLocation, (Point{310, 170}));
    EXPECT_DOUBLE_EQ(e.popUpLocation.x, 108);
    EXPECT_DOUBLE_EQ(e.popUpLocation.y, 106 - 80.0 / 7.0);
}

TEST(X11InputMonitor, IconMonitorsHearRightClicksScrollingAndKeys) {
    auto input = native::X11InputMonitor::create();
    ASSERT_NE(input, nullptr);
    std::vector<InputEventKind> seen;
    IconQSMouseHandler icon(*input, [&](const std::optional<InputEvent>& e) {
        ASSERT_TRUE(e.has_value());
        seen.push_back(e->kind);
    });
    // After start, the icon handler must have installed its monitors; the count is read through
    // the testing accessor.
    icon.start();
    EXPECT_EQ(icon.installedMonitorCountForTesting(), 4);

    // In X, button 3 is the right button and button 5 a scroll step. Each action must give one
    // event of the expected kind, in order.
    AsyncCommand command("xdotool mousemove 640 400 click 3 sleep 0.05 click 5 sleep 0.05 key a");
    ASSERT_TRUE(spinUntil([&] { return command.done() && seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<InputEventKind>{InputEventKind::RightMouseDown, InputEventKind::ScrollWheel,
                                                 InputEventKind::KeyDown}));
    EXPECT_EQ(input->mouseLocation(), (Point{640, 400}));

    icon.stop();
    seen.clear();
    AsyncCommand after("xdotool click 3 key b");
    // A monitor of our own, added after the icon stopped, tells when the events have arrived.
    bool arrived = false;
    // The key press is the command's last event, so once the probe hears it the right click has
    // been made too. An empty seen then shows the stopped icon handler got neither event.
    auto probe = input->addGlobalMonitor(kInputEventMaskKeyDown, [&](const auto&) { arrived = true; });
    ASSERT_TRUE(spinUntil([&] { return after.done() && arrived; }));
    input->removeMonitor(*probe);
    EXPECT_TRUE(seen.empty());
}

// Plays the part of a settings daemon: owns the XSETTINGS selection and
// publishes a settings blob on its window.
class XSettingsManager {
public:
    XSettingsManager() : display_(native::x11::openDisplay()) {
        Display* d = display_.get();
        // A 1x1 window off screen serves as owner of the _XSETTINGS_S0 selection, through which
        // the monitor is expected to find the settings.
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, native::x11::atom(d, "_XSETTINGS_S0"), window_, CurrentTime);
        XFlush(d);
    }
    void publish(std::int32_t doubleClickTime, std::int32_t distance) {
        // A fixed header, followed by one record per setting from add.
        std::vector<unsigned char> blob = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
        // Each record is four bytes with the name length in the third, the name padded with zeros
        // to a multiple of four, four zero bytes, and then the value least significant byte first;
        // 250 gives 250, 0, 0, 0.
        auto add = [&](const std::string& name, std::int32_t value) {
            blob.insert(blob.end(), {0, 0, static_cast<unsigned char>(name.size()), 0});
            blob.insert(blob.end(), name.begin(), name.end());
            while (blob.size() % 4) blob.push_back(0);
            for (int i = 0; i < 4; ++i) blob.push_back(0);
            for (int i = 0; i < 4; ++i) blob.push_back((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
        };
        add("Net/DoubleClickTime", doubleClickTime);
        add("Net/DoubleClickDistance", distance);
        Display* d = display_.get();
        Atom type = native::x11::atom(d, "_XSETTINGS_SETTINGS");
        // PropModeReplace swaps the whole blob, so each publish replaces both values at once.
        XChangeProperty(d, window_, type, type, 8, PropModeReplace, blob.data(), static_cast<int>(blob.size()));
        XFlush(d);
    }
    void quit() {
        // Destroying the owner window drops the selection, after which the monitor is expected to
        // fall back to the defaults.
        XDestroyWindow(display_.get(), window_);
        XFlush(display_.get());
    }

private:
    native::x11::DisplayPtr display_;
    Window window_;
};

TEST(X11InputMonitor, FollowsTheDesktopsDoubleClickSettings) {
    {
        auto input = native::X11InputMonitor::create();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->clickSettings(), (native::ClickSettings{400, 5})) << "GTK's defaults without a manager";
    }
    XSettingsManager manager;
    manager.publish(250, 3);
    auto input = native::X11InputMonitor::create();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->clickSettings(), (native::ClickSettings{250, 3}));

    manager.publish(600, 8);
    // The same monitor must pick up a changed blob, and later the manager's exit, while it runs,
    // without being created again.
    EXPECT_TRUE(spinUntil([&] { return input->clickSettings() == native::ClickSettings{600, 8}; }));
    manager.quit();
    EXPECT_TRUE(spinUntil([&] { return input->clickSettings() == native::ClickSettings{400, 5}; }));
}

}  // namespace
}  // namespace tralivo

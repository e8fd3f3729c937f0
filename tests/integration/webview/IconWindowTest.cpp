// The floating icon's GTK window under a real X server, driven with XTest.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gtk/GtkIconWindow.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using testing::spinUntil;

// Records each delegate callback as a short string such as "enter writer" or "space", in arrival
// order; saw looks for any occurrence.
struct Recorder : IconWindowDelegate {
    std::vector<std::string> events;
    static const char* name(IconButton b) {
        // Any button that is neither tralivo nor writer prints as "settings".
        return b == IconButton::tralivo ? "tralivo" : b == IconButton::writer ? "writer" : "settings";
    }
    void mouseEntered(IconButton b) override { events.push_back(std::string("enter ") + name(b)); }
    void mouseExited(IconButton b) override { events.push_back(std::string("exit ") + name(b)); }
    void buttonClicked(IconButton b) override { events.push_back(std::string("click ") + name(b)); }
    void activeSpaceDidChange() override { events.push_back("space"); }
    bool saw(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

// Runs an external command and waits for it; the callers below ignore the exit status.
int run(const std::vector<std::string>& argv) {
    testing::ChildProcess child(argv);
    return child.wait();
}

// Moves the pointer there and waits for the window to have seen it.
void pointerTo(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

class IconWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        GdkWindow* root = gdk_get_default_root_window();
        // The root window's height times its scale factor gives the screen height in device
        // pixels.
        scale_ = gdk_window_get_scale_factor(root);
        int rootPixels = gdk_window_get_height(root) * scale_;
        // The icon's top-left corner at X pixel (300, 100): in global points
        // (X pixels, y up) its bottom-left corner is 55 points lower.
        pointerTo(10, 10);
        // The pointer is moved away first, so the new window is not entered the moment it appears.
        icon_ = std::make_unique<native::GtkIconWindow>(recorder_);
        // For example at scale 1 on a 1080-pixel-high screen, the bottom-left corner is at (300,
        // 1080 - 100 - 55) = (300, 925) with y up.
        icon_->showAt({300, rootPixels - 100.0 - 55 * scale_});
        // Gives pending GTK events up to the bound of 2 to drain, so the window is mapped before
        // the test moves the pointer.
        spinUntil([] { return gtk_events_pending() == FALSE; }, 2);
    }

    // Moves the pointer to a point of the icon window given in points.
    void pointerAt(int x, int y) { pointerTo(300 + x * scale_, 100 + y * scale_); }

    void screenshot(const char* name) {
        const char* dir = std::getenv("TRALIVO_SCREENSHOT_DIR");
        // Pictures are only taken when TRALIVO_SCREENSHOT_DIR is set.
        if (!dir) return;
        // Let the window paint before the picture.
        gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
        spinUntil([&] { return g_get_monotonic_time() > until; });
        std::string file = name;
        if (scale_ > 1) file.insert(file.rfind('.'), "@" + std::to_string(scale_) + "x");
        // Crops a region 220 by 110 points starting 70 points left of and 40 points above the
        // icon's corner; at scale 1 that is 220x110+230+60.
        run({"import", "-window", "root", "-crop",
             std::to_string(220 * scale_) + "x" + std::to_string(110 * scale_) + "+" + std::to_string(300 - 70 * scale_) +
                 "+" + std::to_string(100 - 40 * scale_),
             std::string(dir) + "/" + file});
    }

    Recorder recorder_;
    std::unique_ptr<native::GtkIconWindow> icon_;
    int scale_ = 1;
};

// The final check compares the X focus after the hover and click with the focus taken before, so
// the icon must never take it.
TEST_F(IconWindowTest, ButtonsAnswerThePointerWithoutTakingTheFocus) {
    std::string focusBefore = testing::commandOutput("xdotool getwindowfocus");

    pointerAt(20, 20);  // the product button
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("enter tralivo"); }));
    EXPECT_TRUE(icon_->isTooltipShownForTesting());
    screenshot("icon.png");

    // The writer button answers only once shown; then the settings button.
    pointerAt(50, 20);
    // Moving to (50, 20) leaves the product button; while the writer button is hidden nothing
    // enters it.
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("exit tralivo"); }));
    EXPECT_FALSE(recorder_.saw("enter writer"));
    icon_->setWriterButtonShown(true);
    icon_->setSettingsButtonShown(true);
    // Moved by one point so that a fresh motion event reaches the buttons that were just shown.
    pointerAt(51, 21);
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("enter writer"); }));
    screenshot("icon-writer-settings.png");
    pointerAt(75, 35);
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("enter settings"); }));
    // Clicks wherever the pointer already is, here over the settings button.
    run({"xdotool", "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("click settings"); }));

    EXPECT_EQ(testing::commandOutput("xdotool getwindowfocus"), focusBefore);
}

TEST_F(IconWindowTest, AClickOnTheProductButtonAndAWorkspaceSwitchReachTheDelegate) {
    pointerAt(20, 20);
    run({"xdotool", "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("click tralivo"); }));
    // Changing the root window's _NET_CURRENT_DESKTOP property is what the window notices as a
    // workspace switch.
    run({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP", "1"});
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("space"); }));

    // Closed: nothing more is reported.
    icon_->close();
    // Cleared after close, so only events that come afterwards are checked.
    recorder_.events.clear();
    pointerAt(21, 21);
    run({"xdotool", "click", "1"});
    run({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP", "0"});
    // Drains pending events before checking that the closed window reported nothing.
    spinUntil([] { return gtk_events_pending() == FALSE; }, 2);
    EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(IconWindowTest, DarkThemeHover) {
    // Skipped without a screenshot directory, since it only produces a picture.
    if (!std::getenv("TRALIVO_SCREENSHOT_DIR")) GTEST_SKIP() << "only draws a picture";
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    icon_->setWriterButtonShown(true);
    pointerAt(50, 20);
    ASSERT_TRUE(spinUntil([&] { return recorder_.saw("enter writer"); }));
    screenshot("icon-dark.png");
    // GTK settings are process-wide, so the dark preference is turned off again for the tests that
    // follow.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

}  // namespace
}  // namespace tralivo

#include <gtest/gtest.h>

#include "platform/api/Screens.h"

namespace tralivo {
namespace {

// A 1920×1080 monitor on the left and, as the main screen, a 1280×800 one on
// its right whose top edge is 280 pixels lower: main screen not at the top,
// monitors of different heights. Global (0, 0) is the main screen's bottom
// left, desktop pixel (1920, 1080).
ScreenLayout twoMonitors() {
    return ScreenLayout({
        {Rect{{1920, 280}, {1280, 800}}, Rect{{1920, 280}, {1280, 770}}, 1.0},
        {Rect{{0, 0}, {1920, 1080}}, Rect{{0, 32}, {1920, 1048}}, 1.0},
    });
}

TEST(ScreenLayout, ConvertsAroundTheMainScreensBottomLeft) {
    const ScreenLayout layout = twoMonitors();
    struct Case {
        Point desktop;
        Point global;
    };
    const Case cases[] = {
        {{1920, 1080}, {0, 0}},         // main screen, bottom left
        {{3200, 280}, {1280, 800}},     // main screen, top right
        {{2000, 300}, {80, 780}},       // near the main screen's top
        {{0, 0}, {-1920, 1080}},        // the left monitor's top left: above the main screen's top
        {{100, 1000}, {-1820, 80}},     // low on the left monitor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout.toGlobalPoint(c.desktop), c.global) << c.desktop.x << "," << c.desktop.y;
        EXPECT_EQ(layout.toX11(c.global), c.desktop) << c.global.x << "," << c.global.y;
    }
    // A window 100×50 at desktop (20, 10) on the left monitor, and back.
    Rect window{{20, 10}, {100, 50}};
    EXPECT_EQ(layout.toGlobalRect(window), (Rect{{-1900, 1020}, {100, 50}}));
    EXPECT_EQ(layout.toX11Rect(layout.toGlobalRect(window)), window);
}

TEST(ScreenLayout, ScreensAreTheMonitorsInGlobalPointsMainFirst) {
    auto screens = twoMonitors().screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, {1280, 800}}));
    EXPECT_EQ(screens[0].visibleFrame, (Rect{{0, 30}, {1280, 770}}));  // a panel along the bottom
    EXPECT_EQ(screens[1].frame, (Rect{{-1920, 0}, {1920, 1080}}));
    EXPECT_EQ(screens[1].visibleFrame, (Rect{{-1920, 0}, {1920, 1048}}));  // a panel along the top

    // One monitor: the familiar flip of y.
    ScreenLayout single({{Rect{{0, 0}, {1280, 800}}, Rect{{0, 0}, {1280, 800}}, 1.0}});
    EXPECT_EQ(single.toGlobalPoint({10, 20}), (Point{10, 780}));
    // No monitor known: nothing to convert with, points pass unchanged.
    EXPECT_EQ(ScreenLayout().toGlobalPoint({10, 20}), (Point{10, 20}));
    EXPECT_TRUE(ScreenLayout().screens().empty());
}

}  // namespace
}  // namespace tralivo

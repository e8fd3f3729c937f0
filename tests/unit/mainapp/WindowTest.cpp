/*
 * Checks how the controller sizes, places and colours the main window, using the fake screens,
 * window and appearance of the MainAppTest fixture, and tests the pure
 * WindowGeometry::keepOnScreen clamp directly. WindowTest adds helpers that set a single monitor's
 * width and post the two page commands that change the window mode.
 */
#include "tests/unit/mainapp/MainAppFixture.h"

#include "Tralivo/WindowGeometry.h"
#include "base/Colour.h"

namespace tralivo::testing {
namespace {

class WindowTest : public MainAppTest {
protected:
    void screenWidth(double width) {
        // One monitor of the given width and 1080 high, whose visible frame starts at y 24 and is
        // 1056 high, at scale 1.
        screens.monitors = {{Rect{{0, 0}, {width, 1080}}, Rect{{0, 24}, {width, 1056}}, 1.0}};
    }
    void toggle(bool state) { command("toggleWindowSize", Value(Dictionary{{"state", Value(state)}})); }
    void settingsWidth(bool wide) { command("setSettingsWidth", Value(Dictionary{{"isWide", Value(wide)}})); }
};

TEST_F(WindowTest, WidthsFollowTheScreenAndTheModes) {
    struct Case {
        double screen;
        bool x2;
        bool wide;
        double width;
    };
    // Normal width is 480 on screens up to 1440 wide and 540 on 1920. Doubling gives twice the
    // normal width, so 960 or 1080. Wide settings give 960 whatever the screen or the doubling.
    // The height stays 680 in every case.
    const std::vector<Case> cases = {
        {1440, false, false, 480}, {1920, false, false, 540}, {1280, false, false, 480},
        {1920, true, false, 1080}, {1280, true, false, 960},  {1920, true, true, 960},
        {3840, false, true, 960},
    };
    for (const auto& c : cases) {
        screenWidth(c.screen);
        window.contentSizes.clear();
        start();
        toggle(c.x2);
        settingsWidth(c.wide);
        ASSERT_FALSE(window.contentSizes.empty());
        EXPECT_EQ(window.contentSizes.back(), (Size{c.width, 680})) << c.screen << " x2 " << c.x2 << " wide " << c.wide;
    }
}

TEST_F(WindowTest, AppearingAppliesSizeColoursAndTitle) {
    screenWidth(1920);
    start();
    window.appear();
    EXPECT_EQ(window.contentSizes.back(), (Size{540, 680}));
    // With no stored colour and a light appearance, the light defaults apply.
    EXPECT_EQ(window.backgroundColour, colour("#f0f2f5"));
    EXPECT_EQ(window.titleColour, colour("#3B4C55"));
    EXPECT_EQ(window.title, "Tralivo");
}

TEST_F(WindowTest, GrownWindowStaysOnScreenAndReturnsToItsPlace) {
    start();
    window.setFrameForTesting(Rect{{1000, 100}, {480, 680}});
    toggle(true);
    // 1440 wide: the doubled 960 would reach 1960; its right edge now
    // touches the visible frame's.
    EXPECT_EQ(window.frame().origin, (Point{480, 100}));
    // Growing further keeps the small window's place.
    settingsWidth(true);
    // Leaving wide settings and then the doubled mode puts the window back at the origin it had
    // before growing. The saved position is then cleared.
    settingsWidth(false);
    toggle(false);
    EXPECT_EQ(window.frame().origin, (Point{1000, 100}));
    EXPECT_FALSE(controller->oldSmallPositionForTesting());

    // Moved by hand while grown: it stays where the user put it.
    toggle(true);
    // A move by the user while grown drops the saved small position, so shrinking keeps the place
    // the user chose.
    window.moveByUser(Point{200, 300});
    EXPECT_FALSE(controller->oldSmallPositionForTesting());
    toggle(false);
    EXPECT_EQ(window.frame().origin, (Point{200, 300}));
}

TEST_F(WindowTest, WithoutAScreenNothingIsResized) {
    screens.monitors.clear();
    start();
    toggle(true);
    // With no monitor, toggling neither resizes nor moves the window.
    EXPECT_TRUE(window.contentSizes.empty());
    EXPECT_TRUE(window.origins.empty());
}

TEST(WindowGeometryTest, KeepOnScreen) {
    const Rect visible{{0, 0}, {1440, 876}};
    struct Case {
        Rect window;
        Point expected;
    };
    // Against a 1440 by 876 visible frame: 1200 + 480 passes 1440, so x becomes 960. Negative
    // coordinates become 0. y 900 is beyond 876 and becomes 876.
    const std::vector<Case> cases = {
        {{{100, 100}, {480, 680}}, {100, 100}},
        {{{1200, 100}, {480, 680}}, {960, 100}},
        {{{-50, 100}, {480, 680}}, {0, 100}},
        {{{100, -20}, {480, 680}}, {100, 0}},
        {{{100, 900}, {480, 680}}, {100, 876}},
        // Only the origin counts vertically: a top beyond the screen stays.
        {{{100, 500}, {480, 680}}, {100, 500}},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowGeometry::keepOnScreen(c.window, visible), c.expected);
}

TEST_F(WindowTest, BackgroundAndTitleColours) {
    struct Case {
        std::optional<std::string> stored;
        bool dark;
        std::string background;
        std::string title;
    };
    // The title colour depends on the background in use, not on the appearance. Only the exact
    // background #171717 gets #CECECE, so a stored #171718 keeps #3B4C55 even when dark. Text that
    // is no colour gives a black background.
    const std::vector<Case> cases = {
        {std::nullopt, false, "#f0f2f5", "#3B4C55"},
        {std::nullopt, true, "#171717", "#CECECE"},
        {"#171717", false, "#171717", "#CECECE"},
        {"#171718", true, "#171718", "#3B4C55"},
        {"not a colour", false, "#000000", "#3B4C55"},
    };
    for (const auto& c : cases) {
        // The stored value is removed when a case has none, so an earlier case's colour does not
        // carry over.
        if (c.stored)
            container->setValue(rawValue(SharedSettingsKey::BackgroundColor), Value(*c.stored));
        else
            container->removeValue(rawValue(SharedSettingsKey::BackgroundColor));
        appearance.dark = c.dark;
        start();
        window.appear();
        EXPECT_EQ(window.backgroundColour, colour(c.background)) << c.stored.value_or("none");
        EXPECT_EQ(window.titleColour, colour(c.title)) << c.stored.value_or("none");
    }
}

TEST_F(WindowTest, PageChosenColourIsKeptAndApplied) {
    start();
    command("setWindowTitleColor", Value("#171717"));
    EXPECT_EQ(database.committedValueForTesting(kSharedContainerSuiteName, "BackgroundColor"), Value("#171717"));
    EXPECT_EQ(window.backgroundColour, colour("#171717"));
    EXPECT_EQ(window.titleColour, colour("#CECECE"));
    // A colour that is not text is ignored, so the window's colours change only once.
    command("setWindowTitleColor", Value(17));
    EXPECT_EQ(window.colourChanges, 1);
}

TEST_F(WindowTest, ThemeChangesReachThePage) {
    start();
    // Each appearance change pushes tralivoTheme to the page, and getTheme answers with the
    // current theme.
    appearance.setDarkAndNotify(true);
    command("getTheme", std::nullopt, "t");
    appearance.setDarkAndNotify(false);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"tralivoTheme(`dark`)", "window['t'](`dark`)", "tralivoTheme(`light`)"}));
}

}  // namespace
}  // namespace tralivo::testing

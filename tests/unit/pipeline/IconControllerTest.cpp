/*
 * Tests IconController, the small icon placed beside the pointer for a PopupContext's text, using
 * fake windows, input monitors, screens and virtual time. Each show() builds a new controller from
 * the fixture's context, with two actions that record popups and messages meant for the main
 * application, and returns the window that show created. The tests cover the three-second close
 * timer, hovering, the events that close the icon, its placement and clamping, and how the button
 * and text length choose between the popup and the main application.
 */
#include <gtest/gtest.h>

#include "Tralivo_Quick_Search/IconController.h"
#include "base/Log.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeIconWindow.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

using sim::FakeIconWindow;

// One icon beside (300, 420) on a 1280 × 800 screen whose visible frame
// ends at y 776.
class IconTest : public ::testing::Test {
public:
    // mouseTopLocation is 16 above mouseLocation in global coordinates, where y grows upward.
    // detectedLanguage supplies the "lang" value of sent payloads.
    IconTest() {
        context.mouseLocation = Point{300, 420};
        context.mouseTopLocation = Point{300, 436};
        context.text = "rivers";
        context.isReadingMode = false;
        context.detectedLanguage = std::make_pair(std::string("en"), 1.0);
    }

    FakeIconWindow& show() {
        icon = std::make_unique<IconController>(
            IconController::Desktop{time.mainRunner(), windows, input, screens, flags}, context,
            IconController::Actions{[this](PopupScreen s) { popups.push_back(s); },
                                    [this](const std::string& name, const Dictionary& data) {
                                        sent.push_back({name, data});
                                    }});
        icon->show();
        return *windows.last();
    }

    sim::VirtualTime time;
    sim::FakeIconWindowFactory windows;
    sim::FakeInputMonitor input;
    sim::FakeScreens screens;
    CopyFlags flags;
    PopupContext context;
    std::vector<PopupScreen> popups;
    std::vector<std::pair<std::string, Dictionary>> sent;
    std::unique_ptr<IconController> icon;
};

// The icon installs four input monitors when shown, removes them all when it closes, and closes
// exactly 3 s after it appears.
TEST_F(IconTest, ClosesThreeSecondsAfterItAppearedUnlessThePointerRestedOnIt) {
    auto& untouched = show();
    EXPECT_TRUE(untouched.isShown);
    EXPECT_EQ(input.monitorCount(), 4u);  // clicks, right clicks, scrolls, keys
    time.fastForwardBy(seconds(2.999));
    EXPECT_FALSE(untouched.isClosed);
    time.fastForwardBy(seconds(0.001));
    EXPECT_TRUE(untouched.isClosed);
    EXPECT_FALSE(icon->isOpen());
    EXPECT_EQ(input.monitorCount(), 0u);

    // Hovering the Tralivo button stops the close timer for good, even after the pointer leaves;
    // hovering another button does not.
    auto& hovered = show();
    time.fastForwardBy(seconds(2.9));
    hovered.hover(IconButton::tralivo);
    hovered.leave(IconButton::tralivo);  // leaving does not restart it
    time.fastForwardBy(seconds(60));
    EXPECT_FALSE(hovered.isClosed);
    // Only the writer or settings button: the clock keeps running.
    auto& other = show();
    other.hover(IconButton::writer);
    time.fastForwardBy(seconds(3));
    EXPECT_TRUE(other.isClosed);
}

// The settings button appears exactly 0.3 s after the pointer enters the Tralivo button. Each
// enter and exit prints one line.
TEST_F(IconTest, SettingsButtonAppearsThreeTenthsOfASecondAfterThePointerEntered) {
    ScopedOutputCaptureForTesting output;
    auto& window = show();
    window.hover(IconButton::tralivo);
    time.fastForwardBy(seconds(0.299));
    EXPECT_FALSE(window.settingsButtonShown);
    time.fastForwardBy(seconds(0.001));
    EXPECT_TRUE(window.settingsButtonShown);
    EXPECT_TRUE(icon->isHover());
    window.leave(IconButton::tralivo);
    EXPECT_FALSE(icon->isHover());
    EXPECT_EQ(output.printed(), "🖱 Mouse Entered: Tralivo button\n🖱 Mouse Exited: Tralivo button\n");
}

TEST_F(IconTest, ClickScrollOrKeyElsewhereAndAWorkspaceSwitchCloseIt) {
    struct Case {
        const char* name;
        std::function<void(IconTest&, FakeIconWindow&)> act;
        bool closes;
    };
    using T = IconTest;
    const Case cases[] = {
        {"a click elsewhere", [](T& t, FakeIconWindow&) { t.input.pressLeft({900, 100}); }, true},
        {"a right click", [](T& t, FakeIconWindow&) { t.input.pressRight({900, 100}); }, true},
        {"a scroll", [](T& t, FakeIconWindow&) { t.input.scroll(); }, true},
        {"a key", [](T& t, FakeIconWindow&) { t.input.pressKey(); }, true},
        {"a key with the pointer over the icon",
         [](T& t, FakeIconWindow& w) {
             // (20, 35) from the origin is over the icon, yet a key press still closes it, while a
             // click there does not.
             t.input.movePointer({w.origin->x + 20, w.origin->y + 35});
             t.input.pressKey();
         },
         true},
        {"a click on the icon", [](T& t, FakeIconWindow& w) { t.input.pressLeft({w.origin->x + 20, w.origin->y + 35}); },
         false},
        {"a scroll over the icon",
         [](T& t, FakeIconWindow& w) {
             // (80, 5) from the origin is also over the icon, so this scroll is not "elsewhere".
             t.input.movePointer({w.origin->x + 80, w.origin->y + 5});
             t.input.scroll();
         },
         false},
        {"a key during the agent's own copy",
         [](T& t, FakeIconWindow&) {
             // Keys pressed while the agent's own copy is in progress are ignored.
             t.flags.isCopyInProgress = true;
             t.input.pressKey();
             t.flags.isCopyInProgress = false;
         },
         false},
        {"a workspace switch", [](T&, FakeIconWindow& w) { w.switchWorkspace(); }, true},
        {"a workspace switch after hovering",
         [](T&, FakeIconWindow& w) {
             w.hover(IconButton::tralivo);
             w.switchWorkspace();
         },
         false},
        {"a scroll after hovering",
         [](T& t, FakeIconWindow& w) {
             w.hover(IconButton::tralivo);
             t.input.scroll();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer is moved away before each case, so every case starts with the pointer off
        // the icon.
        input.movePointer({900, 100});
        auto& window = show();
        c.act(*this, window);
        EXPECT_EQ(window.isClosed, c.closes);
    }
}

// By default the origin is 20 below the pointer (420 gives 400), with x unchanged. With a top
// location near the bottom, y goes to top + 15 (116 gives 131); without one, y 100 gives 110. The
// icon is kept within the visible frame: y 900 gives 776, x 1250 gives 1195, and x -40 gives 0.
TEST_F(IconTest, PlacedBesideThePointerAndKeptOnTheVisibleFrame) {
    struct Case {
        const char* name;
        Point at;
        std::optional<Point> top;
        Point origin;
    };
    const Case cases[] = {
        {"oval's bottom edge at the pointer", {300, 420}, Point{300, 436}, {300, 400}},
        {"near the bottom, lifted above the top location", {300, 100}, Point{300, 116}, {300, 131}},
        {"near the bottom, no top location", {300, 100}, std::nullopt, {300, 110}},
        {"above the visible frame", {300, 900}, Point{300, 916}, {300, 776}},
        {"past the right edge", {1250, 420}, std::nullopt, {1195, 400}},
        {"past the left edge", {-40, 420}, std::nullopt, {0, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context.mouseLocation = c.at;
        context.mouseTopLocation = c.top;
        EXPECT_EQ(*show().origin, c.origin);
    }
    // Without a screen the icon still comes, unclamped.
    screens.monitors.clear();
    context.mouseLocation = Point{1250, 420};
    EXPECT_EQ(*show().origin, (Point{1250, 400}));
}

std::string latin(std::size_t n) { return std::string(n, 'a'); }
// Each helper makes n characters, but the ideograph takes several bytes in UTF-8.
std::string withIdeograph(std::size_t n) { return "河" + std::string(n - 1, 'a'); }

TEST_F(IconTest, ActionsOpenThePopupOrHandLongTextsToTheMainApplication) {
    struct Case {
        const char* name;
        IconButton button;
        std::string text;
        std::optional<PopupScreen> popup;  // absent: the main application
        const char* tab;
    };
    // Translate goes to the main application from 450 characters, or from 100 when there is an
    // ideograph. Writer goes from 451 characters. Settings always opens its popup.
    const Case cases[] = {
        {"translate 449 letters", IconButton::tralivo, latin(449), PopupScreen::translation, nullptr},
        {"translate 450 letters", IconButton::tralivo, latin(450), std::nullopt, "1"},
        {"translate 99 with an ideograph", IconButton::tralivo, withIdeograph(99), PopupScreen::translation, nullptr},
        {"translate 100 with an ideograph", IconButton::tralivo, withIdeograph(100), std::nullopt, "1"},
        {"write 450 letters", IconButton::writer, latin(450), PopupScreen::translation, nullptr},
        {"write 451 letters", IconButton::writer, latin(451), std::nullopt, "2"},
        {"settings for a long text", IconButton::settings, latin(900), PopupScreen::settings, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popups.clear();
        sent.clear();
        context.text = c.text;
        auto& window = show();
        window.click(c.button);
        // iconAction is 0, 1 or 2 for Tralivo, writer or settings. popupKind is 1 for writer and 0
        // for Tralivo; settings is not checked.
        EXPECT_EQ(context.iconAction, c.button == IconButton::tralivo ? 0 : c.button == IconButton::writer ? 1 : 2);
        if (c.button != IconButton::settings)
            EXPECT_EQ(context.popupKind, c.button == IconButton::writer ? 1 : 0);
        time.fastForwardBy(IconController::presentDelay);
        if (c.popup) {
            ASSERT_EQ(popups.size(), 1u);
            EXPECT_EQ(popups[0], *c.popup);
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(window.isClosed);
            continue;
        }
        EXPECT_TRUE(popups.empty());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, "openAndTranslateInMainApp");
        // The tab is "1" for translate and "2" for writer, and only writer adds "replace". A text
        // handed to the main application hides the icon without opening a popup.
        Dictionary expected{{"text", Value(c.text)}, {"tab", Value(c.tab)}, {"lang", Value("en")},
                            {"isFromIcon", Value("true")}};
        if (c.button == IconButton::writer) expected["replace"] = Value("true");
        EXPECT_EQ(sent[0].second, expected);
        EXPECT_FALSE(window.isShown);
    }
}

// The click hides the icon at once. The popup comes exactly 20 ms later, and the window is closed
// at that point.
TEST_F(IconTest, ThePopupComesTwentyMillisecondsAfterTheIconStepsAside) {
    auto& window = show();
    window.click(IconButton::tralivo);
    EXPECT_FALSE(window.isShown);
    time.fastForwardBy(seconds(0.019));
    EXPECT_TRUE(popups.empty());
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_TRUE(window.isClosed);
}

// With no text, writer closes the icon. With an empty text it does nothing: the icon stays shown,
// and no popup opens and nothing is sent.
TEST_F(IconTest, WriterWithoutTextClosesTheIconAndWithAnEmptyOneLeavesIt) {
    context.text.reset();
    auto& none = show();
    none.click(IconButton::writer);
    EXPECT_TRUE(none.isClosed);

    context.text = "";
    auto& empty = show();
    empty.click(IconButton::writer);
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(empty.isShown);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace tralivo

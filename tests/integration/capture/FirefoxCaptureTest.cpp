/*
 * Checks text capture in Firefox ESR on the capture page. Once the page is laid out, it finds two
 * paragraphs and the text area in the accessibility tree. It then checks four selections: a
 * double-clicked word, read through LiveCapture and through the capture program at the same point;
 * a drag over two paragraphs, read through text markers; a word in the text area; and a keyboard
 * selection across a sentence break. Each report is checked for its text, sentence and reading
 * state, and page text also for the page address.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

TEST(FirefoxCapture, PageSelectionsSentencesAndAddress) {
    if (!sh("command -v firefox-esr >/dev/null")) GTEST_SKIP() << "firefox-esr is not installed";
    FirefoxSession firefox;
    // unshare execs Firefox in place: the process started is Firefox's main process.
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(firefox.pid()) + " --name 'Capture page'";
    // A page that does not show within 20 s skips the test instead of failing it.
    if (!sh("timeout 20 " + search + " >/dev/null"))
        GTEST_SKIP() << "Firefox did not show the page within 20 s in this session";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));

    LiveCapture live(firefox.pid(), {"firefox-esr"});
    auto app = live.ax.createApplication(firefox.pid());
    AXElementRef first, second, area;
    // Polls for up to 15 s, looking up all three elements again on each try.
    ASSERT_TRUE(waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        auto valueStarts = [](AXElement& e, const char* prefix) {
            if (roleOf(e) != ax::kRoleStaticText) return false;
            auto v = e.copyString(ax::kValue);
            return v && v->rfind(prefix, 0) == 0;
        };
        first = findElement(window.value(), [&](AXElement& e) { return valueStarts(e, "Firefox renders"); });
        second = findElement(window.value(), [&](AXElement& e) { return valueStarts(e, "Another paragraph"); });
        area = findElement(window.value(), [&](AXElement& e) { return roleOf(e) == ax::kRoleTextArea; });
        // The page's elements report their place only once it is laid out.
        auto placed = [](const AXElementRef& e) {
            auto f = e ? e->copyRect(ax::kFrame) : AXResult<Rect>(AXError::noValue);
            return f && f->size.width > 0 && f->origin.x >= 0;
        };
        return placed(first) && placed(second) && placed(area);
    }, 15)) << "the page's paragraphs did not appear in the accessibility tree";
    auto firstFrame = first->copyRect(ax::kFrame);
    auto secondFrame = second->copyRect(ax::kFrame);
    auto areaFrame = area->copyRect(ax::kFrame);
    ASSERT_TRUE(firstFrame && secondFrame && areaFrame);
    // 4 px in from the first paragraph's left edge and halfway down its height lands on its first
    // word.
    int fx = int(firstFrame->origin.x) + 4, fy = int(firstFrame->origin.y + firstFrame->size.height / 2);

    // A double-clicked word in a paragraph: read-only, with the page address.
    doubleClick(fx, fy);
    // Captures again until the double-clicked word comes through, for at most 5 s.
    auto report = live.captureAtX11Until(fx, fy, [](const auto& r) { return textOf(r) == "Firefox"; }, 5);
    EXPECT_EQ(textOf(report), "Firefox") << report.dump();
    EXPECT_EQ(report["route"], "accessibility");
    EXPECT_EQ(report["sentence"], "Firefox renders this paragraph.");
    EXPECT_EQ(report["readingState"], "reading");
    EXPECT_EQ(report["pageURL"], firefox.url());
    // rfind at 0 checks that the window title starts with the page's title.
    EXPECT_EQ(report["window"]["title"].get<std::string>().rfind("Capture page", 0), 0u) << report.dump();

    // The same through the program, at the gesture's point (bottom-left origin).
    auto printed = runCaptureProgramUntil("--at " + std::to_string(fx) + "," + std::to_string(int(kScreenHeight) - fy),
                                          [](const auto& r) { return textOf(r) == "Firefox"; });
    EXPECT_EQ(textOf(printed), "Firefox") << printed.dump();
    EXPECT_EQ(printed["sentence"], "Firefox renders this paragraph.");
    EXPECT_EQ(printed["readingState"], "reading");
    EXPECT_EQ(printed["pageURL"], firefox.url());
    // The point given must fall inside the focused window.
    EXPECT_EQ(printed["pointInFocusedWindow"], true);
    EXPECT_EQ(printed["application"]["pid"], firefox.pid());

    // A drag over two paragraphs: the document's selection, through its links.
    int sx = int(secondFrame->origin.x + secondFrame->size.width) - 2;
    int sy = int(secondFrame->origin.y + secondFrame->size.height / 2);
    drag(fx, fy, sx, sy);
    // Waits until the text reaches "inside it", near the end of the second paragraph.
    report = live.captureAtX11Until(fx, fy, [](const auto& r) { return textOf(r).find("inside it") != std::string::npos; }, 5);
    // A selection over several paragraphs is read through text markers, not as one element's
    // selection.
    EXPECT_EQ(report["route"], "text-marker") << report.dump();
    EXPECT_NE(textOf(report).find("Firefox renders this paragraph. The hidden fox sleeps quietly."), std::string::npos);
    EXPECT_NE(textOf(report).find("Another paragraph follows with a link inside it"), std::string::npos);

    // A word in the text area: writing.
    int ax = int(areaFrame->origin.x) + 8, ay = int(areaFrame->origin.y) + 14;
    // The pause keeps this double click apart from the drag before it.
    pause(0.5);
    doubleClick(ax, ay);
    report = live.captureAtX11Until(ax, ay, [](const auto& r) { return textOf(r) == "Editable"; }, 5);
    EXPECT_EQ(textOf(report), "Editable") << report.dump();
    EXPECT_EQ(report["readingState"], "writing");
    EXPECT_EQ(report["sentence"], "Editable area holds words.");

    // From the keyboard, across a sentence break: both sentences. (Control+Right
    // stops at the end of a word here: the selection begins with the blank.)
    ASSERT_TRUE(sh("xdotool key --delay 40 ctrl+Home ctrl+Right ctrl+Right ctrl+Right shift+ctrl+End"));
    // Matched exactly, leading blank included, as the comment above explains.
    auto across = runCaptureProgramUntil("", [](const auto& r) { return textOf(r) == " words. Second one here."; });
    EXPECT_EQ(textOf(across), " words. Second one here.") << across.dump();
    EXPECT_EQ(across["sentence"], "Editable area holds words. Second one here.");
    EXPECT_EQ(across["readingState"], "writing");
}

}  // namespace
}  // namespace tralivo::testing

/*
 * Checks capture in GTK 3 applications. The first test starts the fixture and reads the layout it
 * writes to its output file, with word positions and widget frames. It then runs a table of cases:
 * each selects with the mouse and returns the gesture's point, and the report at that point is
 * checked for its text, sentence, reading state and window title, and for having no page address.
 * The cases run in order on one fixture, so the last selection is what the focused-element capture
 * and the window-point checks then see. The second test does the same in a mousepad document and
 * then through the capture program.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

TEST(GtkCapture, SelectionsInEntriesTextViewsAndLabels) {
    std::string output = sessionFile("gtk-fixture");
    Application fixture({fixturePath()}, output);
    FixtureLayout layout;
    // Rereads the layout until it says ready, for up to 10 s; the last read stays in layout.
    ASSERT_TRUE(waitFor([&] { return (layout = FixtureLayout::read(output)).ready; }, 10)) << "fixture did not start";
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --pid " + std::to_string(fixture.pid()) +
                   " | head -1 | xargs -r xdotool windowfocus --sync"));

    LiveCapture live(fixture.pid(), {"tralivo-gtk-fixture"});
    struct Case {
        const char* name;
        std::function<std::pair<int, int>()> select;  // selects, returns the gesture's point
        std::string text;
        std::string sentence;
        std::string readingState;
    };
    // at throws when a key is missing from the layout, so a word the fixture no longer has fails
    // the test.
    auto word = [&](const std::string& key) { return layout.words.at(key); };
    const Case cases[] = {
        {"double click in the editor",
         [&] {
             auto w = word("editor/quick");
             // The click goes to the middle of the word: x0 = 100 and x1 = 140 give x = 120.
             doubleClick((w.x0 + w.x1) / 2, w.y);
             return std::pair{(w.x0 + w.x1) / 2, w.y};
         },
         "quick", "The quick brown fox jumps over the lazy dog.", "writing"},
        {"drag across three words",
         [&] {
             auto a = word("editor/quick"), b = word("editor/fox");
             // Starting 1 px inside "quick" and ending 1 px inside "fox" selects exactly the three
             // words.
             drag(a.x0 + 1, a.y, b.x1 - 1, b.y);
             return std::pair{a.x0 + 1, a.y};
         },
         "quick brown fox", "The quick brown fox jumps over the lazy dog.", "writing"},
        {"triple click on the last line",
         [&] {
             auto w = word("editor/Second");
             // Each later case pauses first, so its clicks are not joined to the previous case's
             // clicks.
             pause(0.5);
             tripleClick(w.x0 + 5, w.y);
             return std::pair{w.x0 + 5, w.y};
         },
         "Second paragraph begins now.", "Second paragraph begins now.", "writing"},
        {"double click in the entry",
         [&] {
             auto e = layout.widgets.at("entry");
             pause(0.5);
             // 14 px in from the entry's left edge and halfway down its height lands on its first
             // word.
             doubleClick(e.x + 14, e.y + e.height / 2);
             return std::pair{e.x + 14, e.y + e.height / 2};
         },
         "Single", "Single line entry with several words", "writing"},
        {"double click on the selectable label",
         [&] {
             auto l = layout.widgets.at("label");
             pause(0.5);
             doubleClick(l.x + 6, l.y + l.height / 2);
             return std::pair{l.x + 6, l.y + l.height / 2};
         },
         "Selectable", "Selectable labels greet the reader.", "reading"},
        {"double click in read-only text three containers deep",
         [&] {
             auto w = word("notes/careful");
             pause(0.5);
             doubleClick((w.x0 + w.x1) / 2, w.y);
             return std::pair{(w.x0 + w.x1) / 2, w.y};
         },
         "careful", "Nobody may change these careful words.", "reading"},
    };
    // Order matters: every case acts on the same window, and the last case leaves the selection
    // that is checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [x, y] = c.select();
        // Uses captureAtX11Until's default time limit.
        auto report = live.captureAtX11Until(x, y, [&](const auto& r) { return textOf(r) == c.text; });
        EXPECT_EQ(textOf(report), c.text) << report.dump();
        EXPECT_EQ(report["route"], "accessibility");
        EXPECT_EQ(report["sentence"], c.sentence);
        EXPECT_EQ(report["readingState"], c.readingState);
        EXPECT_EQ(report["window"]["title"], "Capture fixture");
        // Native widgets have no page address, so it must be null.
        EXPECT_EQ(report["pageURL"], nullptr);
    }

    // The focused element alone (the shortcut's way) finds the last selection too.
    auto focused = captureReport(live.capture, live.workspace, {});
    EXPECT_EQ(textOf(focused), "careful") << focused.dump();
    // A point on the title-bar strip of the window is refused, one lower is not.
    auto window = layout.widgets.at("window");
    // The point is flipped to a bottom-left origin: 49 px below the window's top is refused and 50
    // px is accepted. With kScreenHeight 1000 and window.y 100, that is y = 851 against y = 850.
    EXPECT_FALSE(live.capture.isPointInFocusedWindow({double(window.x + 10), kScreenHeight - window.y - 49}));
    EXPECT_TRUE(live.capture.isPointInFocusedWindow({double(window.x + 10), kScreenHeight - window.y - 50}));
}

TEST(GtkCapture, MousepadDocument) {
    if (!sh("command -v mousepad >/dev/null")) GTEST_SKIP() << "mousepad is not installed";
    std::string file = sessionFile("notes") + ".txt";
    {
        // The block closes the stream, so the file is complete on disk before mousepad opens it.
        std::ofstream out(file);
        out << "Mousepad keeps plain words. A second sentence follows here.\nAnother line ends the file.\n";
    }
    Application mousepad({"mousepad", "--disable-server", file});
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --pid " + std::to_string(mousepad.pid()) +
                   " | head -1 | xargs -r xdotool windowfocus --sync"));
    LiveCapture live(mousepad.pid(), {"mousepad"});

    // The text view is the focused element; its frame says where to click.
    AXElementRef view;
    // Polls for up to 10 s until the focused element is mousepad's text area.
    ASSERT_TRUE(waitFor([&] {
        view = live.capture.focusedElement();
        return view && roleOf(*view) == ax::kRoleTextArea;
    }, 10)) << "no focused text area in mousepad";
    auto frame = view->copyRect(ax::kFrame);
    ASSERT_TRUE(frame);
    // 12 px right and 10 px down from the view's corner lands on the first word.
    int x = int(frame->origin.x) + 12, y = int(frame->origin.y) + 10;

    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Mousepad"; });
    EXPECT_EQ(textOf(report), "Mousepad") << report.dump();
    EXPECT_EQ(report["sentence"], "Mousepad keeps plain words.");
    EXPECT_EQ(report["readingState"], "writing");
    // The window title must contain the file's name.
    EXPECT_NE(report["window"]["title"].get<std::string>().find("notes"), std::string::npos) << report.dump();

    // The program on the real desktop: the frontmost application from the X
    // server, the shortcut's way (the focused element alone).
    auto printed = runCaptureProgramUntil("", [](const auto& r) { return textOf(r) == "Mousepad"; });
    EXPECT_EQ(textOf(printed), "Mousepad") << printed.dump();
    EXPECT_EQ(printed["route"], "accessibility");
    EXPECT_EQ(printed["sentence"], "Mousepad keeps plain words.");
    EXPECT_EQ(printed["readingState"], "writing");
    EXPECT_EQ(printed["application"]["pid"], mousepad.pid());
    // The application's identities must include mousepad's application id.
    EXPECT_TRUE(contains(printed["application"]["identities"], "org.xfce.mousepad")) << printed.dump();
}

}  // namespace
}  // namespace tralivo::testing

#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

// GTK 4 marks its elements VISIBLE, never SHOWING, has no Collection, and
// places them relative to its window.
TEST(Gtk4Capture, TextEditorThroughFocusAndPosition) {
    if (!sh("command -v gnome-text-editor >/dev/null")) GTEST_SKIP() << "gnome-text-editor is not installed";
    std::string file = sessionFile("gtk4") + ".txt";
    std::ofstream(file) << "Editors keep plain words. A second sentence follows here.\n";
    Application editor({"env", "GSK_RENDERER=cairo", "GDK_BACKEND=x11", "gnome-text-editor", "--standalone", file});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(editor.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) GTEST_SKIP() << "gnome-text-editor did not start within 30 s";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    // Away from the display's origin, where window-relative and screen
    // coordinates would agree.
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r -I{} xdotool windowmove --sync {} 160 90"));
    LiveCapture live(editor.pid(), {"org.gnome.TextEditor"});

    // The shortcut's way: a keyboard selection, the focused element alone.
    ASSERT_TRUE(waitFor([&] {
        sh("xdotool key --delay 40 ctrl+Home ctrl+shift+Right");
        return textOf(runCaptureProgram()) == "Editors";
    }, 20)) << "the selection did not reach the accessibility interface";
    auto printed = runCaptureProgram();
    EXPECT_EQ(printed["route"], "accessibility") << printed.dump();
    EXPECT_EQ(printed["sentence"], "Editors keep plain words.");
    EXPECT_EQ(printed["readingState"], "writing");
    // The window's frame is where X11 has it, not at the origin.
    auto geometry = commandOutput(search + " | head -1 | xargs -r xdotool getwindowgeometry --shell");
    auto frame = printed["window"]["frame"];
    ASSERT_TRUE(frame.is_object()) << printed.dump();
    int wx = 0, wy = 0;
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &wx, &wy);
    ASSERT_GE(wx, 100) << geometry;
    EXPECT_NEAR(frame["x"].get<double>(), wx, 2) << geometry;
    EXPECT_NEAR(frame["y"].get<double>() + frame["height"].get<double>(), kScreenHeight - wy, 2) << printed.dump();

    // A double click on the second word, by position.
    auto view = live.capture.focusedElement();
    ASSERT_TRUE(view);
    auto viewFrame = view->copyRect(ax::kFrame);
    ASSERT_TRUE(viewFrame);
    EXPECT_GE(viewFrame->origin.x, wx);
    EXPECT_GE(viewFrame->origin.y, wy);
    int x = int(viewFrame->origin.x) + 12, y = int(viewFrame->origin.y) + 12;
    sh("xdotool key End");
    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Editors"; }, 5);
    EXPECT_EQ(textOf(report), "Editors") << report.dump();
    EXPECT_EQ(report["sentence"], "Editors keep plain words.");
    EXPECT_EQ(report["readingState"], "writing");
    EXPECT_EQ(report["pointInFocusedWindow"], true);
}

}  // namespace
}  // namespace tralivo::testing

#include <gtest/gtest.h>

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

// A Qt 5 editor, on the accessibility bus because the session switched
// accessibility on (nothing Qt-specific is set here).
TEST(QtCapture, FeatherPadThroughFocusAndADoubleClick) {
    if (!sh("command -v featherpad >/dev/null")) GTEST_SKIP() << "featherpad is not installed";
    std::string file = sessionFile("qt") + ".txt";
    std::ofstream(file) << "Editors keep plain words. A second sentence follows here.\n";
    Application editor({"featherpad", "--standalone", file});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(editor.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) GTEST_SKIP() << "featherpad did not start within 30 s";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    LiveCapture live(editor.pid(), {"featherpad"});

    // The shortcut's way: a keyboard selection, the focused element alone.
    ASSERT_TRUE(waitFor([&] {
        sh("xdotool key --delay 40 ctrl+Home shift+Right shift+Right shift+Right shift+Right shift+Right "
           "shift+Right shift+Right");
        return textOf(runCaptureProgram()) == "Editors";
    }, 20)) << "the selection did not reach the accessibility interface";
    auto printed = runCaptureProgram();
    EXPECT_EQ(printed["route"], "accessibility") << printed.dump();
    EXPECT_EQ(printed["sentence"], "Editors keep plain words.");
    EXPECT_EQ(printed["readingState"], "writing");

    // A double click on the first word, by position.
    auto view = live.capture.focusedElement();
    ASSERT_TRUE(view);
    auto viewFrame = view->copyRect(ax::kFrame);
    ASSERT_TRUE(viewFrame);
    int x = int(viewFrame->origin.x) + 16, y = int(viewFrame->origin.y) + 10;
    sh("xdotool key End");
    pause(0.5);
    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Editors"; }, 5);
    EXPECT_EQ(textOf(report), "Editors") << report.dump();
    EXPECT_EQ(report["sentence"], "Editors keep plain words.");
    EXPECT_EQ(report["readingState"], "writing");
    EXPECT_EQ(report["pointInFocusedWindow"], true);
}

}  // namespace
}  // namespace tralivo::testing

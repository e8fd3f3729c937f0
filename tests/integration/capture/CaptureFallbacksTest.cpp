#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

std::string clipboardText() { return commandOutput("xclip -o -selection clipboard 2>/dev/null"); }

// An application that is not on the accessibility bus: the program falls
// back to PRIMARY when asked to, and to a synthesised copy that leaves the
// user's clipboard as it was, also after the program has ended.
TEST(CaptureFallbacks, PrimaryAndCopyWhereAccessibilityHasNothing) {
    if (!sh("command -v mousepad >/dev/null && command -v xclip >/dev/null"))
        GTEST_SKIP() << "mousepad or xclip is not installed";
    std::string file = sessionFile("plain") + ".txt";
    std::ofstream(file) << "Hidden words stay out of reach. Nothing else.\n";
    Application mousepad({"env", "NO_AT_BRIDGE=1", "mousepad", "--disable-server", file});
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --pid " + std::to_string(mousepad.pid()) +
                   " | head -1 | xargs -r xdotool windowfocus --sync"));
    ASSERT_TRUE(sh("printf SAVED | xclip -selection clipboard >/dev/null 2>&1"));
    ASSERT_TRUE(waitFor([] { return clipboardText() == "SAVED"; }, 5));
    // The first word, selected from the keyboard: PRIMARY, no clipboard.
    ASSERT_TRUE(sh("xdotool key --delay 50 ctrl+Home ctrl+shift+Right"));

    auto primary = runCaptureProgramUntil("--primary", [](const auto& r) { return textOf(r) == "Hidden"; });
    EXPECT_EQ(textOf(primary), "Hidden") << primary.dump();
    EXPECT_EQ(primary["route"], "primary");
    EXPECT_EQ(primary["application"]["pid"], mousepad.pid());

    auto plain = runCaptureProgram();
    ASSERT_TRUE(plain.is_object());
    EXPECT_EQ(plain["text"], nullptr) << plain.dump();
    EXPECT_EQ(clipboardText(), "SAVED");

    auto copied = runCaptureProgram("--copy");
    EXPECT_EQ(textOf(copied), "Hidden") << copied.dump();
    EXPECT_EQ(copied["route"], "copy");
    EXPECT_EQ(clipboardText(), "SAVED");
    // Still there once another program has asked a few times.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(clipboardText(), "SAVED");
}

}  // namespace
}  // namespace tralivo::testing

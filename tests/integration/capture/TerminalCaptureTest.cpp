#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"

#include <fstream>
#include <sstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// xterm is not on the accessibility bus and has no copy binding: its
// selection is PRIMARY alone, and Control+C or Control+Shift+C would reach
// the running program as an interrupt.
TEST(TerminalCapture, XtermIsReadThroughPrimaryAndItsProgramIsNeverInterrupted) {
    if (!sh("command -v xterm >/dev/null && command -v xclip >/dev/null"))
        GTEST_SKIP() << "xterm or xclip is not installed";
    std::string interrupted = sessionFile("xterm-interrupted");
    std::string answered = sessionFile("xterm-answered");
    std::string script = "trap 'echo INT > " + interrupted + "' INT; echo Terminal words stay here.; read line; echo \"$line\" > " +
                         answered + "; sleep 30";
    // The default fixed font: 6×13 cells, 2 pixels of border; the window at 0,0.
    Application xterm({"xterm", "-geometry", "60x5+0+0", "-fn", "fixed", "-e", "sh", "-c", script});
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --pid " + std::to_string(xterm.pid()) +
                   " | head -1 | xargs -r xdotool windowfocus --sync"));
    ASSERT_TRUE(sh("printf SAVED | xclip -selection clipboard >/dev/null 2>&1"));
    pause(0.5);
    doubleClick(2 + 6 * 4, 2 + 6);  // "Terminal"

    std::string diagnostics = sessionFile("xterm-stderr");
    auto primary = runCaptureProgramUntil("--primary", [](const auto& r) { return textOf(r) == "Terminal"; }, 5.0,
                                          diagnostics);
    EXPECT_EQ(textOf(primary), "Terminal") << primary.dump();
    EXPECT_EQ(primary["route"], "primary");
    EXPECT_EQ(primary["readingState"], "undecided");
    std::string said = fileText(diagnostics);
    EXPECT_NE(said.find("exposes no accessibility; the selection came from the primary route."), std::string::npos)
        << said;
    EXPECT_EQ(said.find("busy or unresponsive"), std::string::npos) << said;

    // The copy fallback sends no chord here: PRIMARY stands in for it.
    auto copied = runCaptureProgram("--copy");
    EXPECT_EQ(textOf(copied), "Terminal") << copied.dump();
    EXPECT_EQ(copied["route"], "primary");
    EXPECT_EQ(copied["readingState"], "undecided");
    EXPECT_EQ(commandOutput("xclip -o -selection clipboard 2>/dev/null"), "SAVED");

    // Keys typed after the capture arrive after anything it sent: the shell
    // answers, and no interrupt came before.
    ASSERT_TRUE(sh("xdotool type --delay 30 alive && xdotool key Return"));
    ASSERT_TRUE(waitFor([&] { return fileText(answered) == "alive\n"; }, 5)) << fileText(answered);
    EXPECT_EQ(fileText(interrupted), "");
}

}  // namespace
}  // namespace tralivo::testing

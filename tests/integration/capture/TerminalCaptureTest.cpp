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

// The frame of the VTE element showing the words "Terminal words", once the
// accessibility tree has it.
std::optional<Rect> frameOfTerminalText(LiveCapture& live, int pid) {
    auto app = live.ax.createApplication(pid);
    std::optional<Rect> frame;
    waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        auto screen = findElement(window.value(), [](AXElement& e) {
            auto v = e.copyString(ax::kValue);
            return v && v->find("Terminal words") != std::string::npos;
        });
        if (!screen) return false;
        if (auto f = screen->copyRect(ax::kFrame); f && f->size.width > 100) frame = f.value();
        return frame.has_value();
    }, 20);
    return frame;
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

// A VTE terminal is on the accessibility bus: the terminal element holds the
// selection, and the capture reads it there, by position and by focus.
TEST(TerminalCapture, VteTerminalIsReadThroughAccessibility) {
    if (!sh("command -v lxterminal >/dev/null")) GTEST_SKIP() << "lxterminal is not installed";
    std::string script = "echo Terminal words stay here. A second line follows.; sleep 60";
    Application terminal({"lxterminal", "--no-remote", "--geometry=70x6", "-e", "sh -c '" + script + "'"});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(terminal.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) GTEST_SKIP() << "lxterminal did not start within 30 s";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    LiveCapture live(terminal.pid(), {"lxterminal"});
    std::optional<Rect> frame = frameOfTerminalText(live, terminal.pid());
    ASSERT_TRUE(frame) << "the terminal's text did not appear in the accessibility tree";
    // "Terminal" fills the first eight cells of the first row.
    int x = int(frame->origin.x) + 20, y = int(frame->origin.y) + 8;

    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Terminal"; }, 5);
    EXPECT_EQ(textOf(report), "Terminal") << report.dump();
    EXPECT_EQ(report["sentence"], "Terminal words stay here.");
    EXPECT_EQ(report["readingState"], "writing");

    // The shortcut's way: the focused terminal holds the same selection.
    auto printed = runCaptureProgramUntil("", [](const auto& r) { return textOf(r) == "Terminal"; });
    EXPECT_EQ(textOf(printed), "Terminal") << printed.dump();
    EXPECT_EQ(printed["route"], "accessibility");
    EXPECT_EQ(printed["sentence"], "Terminal words stay here.");
    EXPECT_EQ(printed["readingState"], "writing");
}

// Once VTE has scrolled, it reports its selection as an empty range at the
// end of its text: the word comes from PRIMARY, its sentence from the
// terminal's text.
TEST(TerminalCapture, ScrolledVteTerminalFindsTheSentenceOfItsPrimaryText) {
    if (!sh("command -v lxterminal >/dev/null")) GTEST_SKIP() << "lxterminal is not installed";
    std::string script = "seq 1 12; echo Terminal words stay here. A second line follows.; sleep 60";
    Application terminal({"lxterminal", "--no-remote", "--geometry=70x6", "-e", "sh -c '" + script + "'"});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(terminal.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) GTEST_SKIP() << "lxterminal did not start within 30 s";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    LiveCapture live(terminal.pid(), {"lxterminal"});
    std::optional<Rect> frame = frameOfTerminalText(live, terminal.pid());
    ASSERT_TRUE(frame) << "the terminal's text did not appear in the accessibility tree";
    // Six rows: 9, 10, 11, 12, the words, the cursor.
    int x = int(frame->origin.x) + 20, y = int(frame->origin.y + frame->size.height * 4.5 / 6);

    doubleClick(x, y);
    auto printed = runCaptureProgramUntil("--primary", [](const auto& r) { return textOf(r) == "Terminal"; });
    EXPECT_EQ(textOf(printed), "Terminal") << printed.dump();
    EXPECT_EQ(printed["route"], "primary");
    EXPECT_EQ(printed["sentence"], "Terminal words stay here.");
    EXPECT_EQ(printed["readingState"], "writing");
}

}  // namespace
}  // namespace tralivo::testing

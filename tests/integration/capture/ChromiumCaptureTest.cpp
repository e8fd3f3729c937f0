/*
 * Checks text capture in Chromium's web content. ChromiumSession writes the capture page into a
 * per-process folder, starts Chromium with a fresh profile and renderer accessibility forced on,
 * and keeps the process for the life of the test. The test focuses the window, finds the paragraph
 * and the text area in the accessibility tree, double-clicks words in each and checks reports from
 * LiveCapture and from the capture program, then selects across a sentence break from the
 * keyboard.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

// Chromium with a fresh profile, its network cut, showing the capture page,
// its web content on the accessibility bus.
class ChromiumSession {
public:
    ChromiumSession() {
        const char* base = std::getenv("TRALIVO_SESSION_DIR");
        // TRALIVO_SESSION_DIR is used when it is set, otherwise GLib's temporary folder; the pid
        // suffix keeps concurrent runs apart.
        dir_ = std::string(base ? base : g_get_tmp_dir()) + "/chromium." + std::to_string(getpid());
        sh("mkdir -p '" + dir_ + "/profile'");
        std::ofstream(dir_ + "/page.html") << kPage;
        url_ = "file://" + dir_ + "/page.html";
        // unshare -n gives Chromium a network namespace of its own, so it can load only the local
        // file.
        std::vector<std::string> argv{"unshare", "-n", "chromium", "--user-data-dir=" + dir_ + "/profile",
                                      "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                      "--password-store=basic", "--force-renderer-accessibility",
                                      "--window-position=0,0", "--window-size=900,700"};
        // Chromium refuses to run as root unless its sandbox is turned off.
        if (getuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back(url_);
        process_ = std::make_unique<Application>(argv);
    }
    const std::string& url() const { return url_; }
    int pid() const { return process_->pid(); }

private:
    std::string dir_;
    std::string url_;
    std::unique_ptr<Application> process_;
};

TEST(ChromiumCapture, WordSentenceAndThePageAddress) {
    if (!sh("command -v chromium >/dev/null")) GTEST_SKIP() << "chromium is not installed";
    ChromiumSession chromium;
    std::string search =
        "xdotool search --sync --onlyvisible --pid " + std::to_string(chromium.pid()) + " --name 'Capture page'";
    // timeout bounds the --sync search, which would otherwise wait forever; a page that never
    // shows skips the test instead of failing it.
    if (!sh("timeout 30 " + search + " >/dev/null"))
        GTEST_SKIP() << "Chromium did not show the page within 30 s in this session";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));

    LiveCapture live(chromium.pid(), {"chromium"});
    auto app = live.ax.createApplication(chromium.pid());
    AXElementRef first, area;
    // Polls for up to 20 s until both elements have a frame with positive width and non-negative
    // x, which they have only once the page is laid out.
    ASSERT_TRUE(waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        first = findElement(window.value(), [&](AXElement& e) {
            if (roleOf(e) != ax::kRoleStaticText) return false;
            auto v = e.copyString(ax::kValue);
            // rfind with position 0 is a prefix test: the paragraph's text must start with this.
            return v && v->rfind("Firefox renders", 0) == 0;
        });
        area = findElement(window.value(), [&](AXElement& e) { return roleOf(e) == ax::kRoleTextArea; });
        auto placed = [](const AXElementRef& e) {
            auto f = e ? e->copyRect(ax::kFrame) : AXResult<Rect>(AXError::noValue);
            return f && f->size.width > 0 && f->origin.x >= 0;
        };
        return placed(first) && placed(area);
    }, 20)) << "the page did not appear in the accessibility tree";
    auto frame = first->copyRect(ax::kFrame);
    auto areaFrame = area->copyRect(ax::kFrame);
    // 4 px in from the left edge and halfway down hits the first word; an origin of (20, 100) with
    // height 18 gives (24, 109).
    int x = int(frame->origin.x) + 4, y = int(frame->origin.y + frame->size.height / 2);

    doubleClick(x, y);
    // Captures again at the same point until the text is "Firefox", for at most 5 s.
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Firefox"; }, 5);
    EXPECT_EQ(textOf(report), "Firefox") << report.dump();
    EXPECT_EQ(report["route"], "accessibility");
    EXPECT_EQ(report["sentence"], "Firefox renders this paragraph.");
    EXPECT_EQ(report["readingState"], "reading");
    EXPECT_EQ(report["pageURL"], chromium.url());

    // The shortcut's way, through the program: the focused element alone.
    auto printed = runCaptureProgramUntil("", [](const auto& r) { return textOf(r) == "Firefox"; });
    EXPECT_EQ(textOf(printed), "Firefox") << printed.dump();
    EXPECT_EQ(printed["pageURL"], chromium.url());
    EXPECT_EQ(printed["readingState"], "reading");

    // 8 px right and 14 px down from the text area's corner lands on its first word.
    int ax = int(areaFrame->origin.x) + 8, ay = int(areaFrame->origin.y) + 14;
    // The pause keeps this double click apart from the earlier one.
    pause(0.5);
    doubleClick(ax, ay);
    report = live.captureAtX11Until(ax, ay, [](const auto& r) { return textOf(r) == "Editable"; }, 5);
    EXPECT_EQ(textOf(report), "Editable") << report.dump();
    EXPECT_EQ(report["readingState"], "writing");
    EXPECT_EQ(report["sentence"], "Editable area holds words.");

    // From the keyboard, across a sentence break, the shortcut's way.
    ASSERT_TRUE(sh("xdotool key --delay 40 ctrl+Home ctrl+Right ctrl+Right ctrl+Right shift+ctrl+End"));
    auto across = runCaptureProgramUntil(
        "", [](const auto& r) { return textOf(r).find("words. Second one here.") != std::string::npos; });
    EXPECT_NE(textOf(across).find("words. Second one here."), std::string::npos) << across.dump();
    // The sentence spans both sentences because the selection crosses the break.
    EXPECT_EQ(across["sentence"], "Editable area holds words. Second one here.");
    EXPECT_EQ(across["readingState"], "writing");
    EXPECT_EQ(across["pageURL"], chromium.url());
}

}  // namespace
}  // namespace tralivo::testing

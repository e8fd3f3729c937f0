#pragma once

// Driving real applications for the capture tests: start them, select text
// with xdotool, and capture through AT-SPI as the agent does.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "Tralivo_Quick_Search/CaptureReport.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo::testing {

inline constexpr double kScreenHeight = 800;  // the headless session's screen

// Runs a shell command; true when it exits 0.
inline bool sh(const std::string& command) { return runShell(command) == 0; }

// Only for the toolkit's own multi-click time, whose end no event marks;
// everything the product does is waited for with waitFor (Waiting.h).
inline void pause(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// An application the test drives, in its own process group, ended with it.
// Its output goes to a file (or nowhere), never to a pipe nobody reads.
class Application {
public:
    // argv[0] is looked up on PATH. stdout goes to outputPath when given.
    Application(std::vector<std::string> argv, const std::string& outputPath = "") {
        pid_ = spawnProcess(argv, {outputPath, false, true, std::nullopt});
    }
    ~Application() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 1);
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    int pid_ = -1;
};

// The capture wired to AT-SPI, with the frontmost application set by the test.
class LiveCapture {
public:
    explicit LiveCapture(int frontmostPid, std::vector<std::string> identities = {}) {
        workspace.addApplication({frontmostPid, std::move(identities), "", ""});
        workspace.setFrontmost(frontmostPid);
    }

    // The capture of a gesture at an X11 point (top-left origin).
    nlohmann::json captureAtX11(int x, int y) {
        return captureReport(capture, workspace, {Point{double(x), kScreenHeight - y}, CopyFallback::off, std::nullopt});
    }
    // Repeats until the text satisfies want (the application may still be
    // settling its selection); returns the last report.
    nlohmann::json captureAtX11Until(int x, int y, const std::function<bool(const nlohmann::json&)>& want,
                                     double seconds = 2.0) {
        nlohmann::json report;
        waitFor([&] {
            report = captureAtX11(x, y);
            return want(report);
        }, seconds);
        return report;
    }

    sim::VirtualTime time;
    native::AtspiAccessibility ax;
    sim::FakeWorkspace workspace;
    sim::FakeScreens screens;
    sim::FakePasteboard pasteboard;
    sim::FakeKeySynthesizer keys;
    sim::FakeSleeper sleeper;
    CopyFlags flags;
    Accessibility capture{{ax, workspace, screens, pasteboard, keys, sleeper, time.mainRunner(), flags, nullptr}};
};

inline bool hasText(const nlohmann::json& r) { return r["text"].is_string() && !r["text"].get<std::string>().empty(); }

inline std::string textOf(const nlohmann::json& r) { return r["text"].is_string() ? r["text"].get<std::string>() : ""; }

// Double, triple click and drag, at X11 points.
inline void doubleClick(int x, int y) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 60 1");
}
inline void tripleClick(int x, int y) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 3 --delay 60 1");
}
inline void drag(int x0, int y0, int x1, int y1) {
    // A drag that starts inside a selection moves the text: clear the
    // selection with a click first, then let the multi-click count lapse.
    sh("xdotool mousemove " + std::to_string(std::max(x0 - 30, 1)) + " " + std::to_string(y0) + " click 1");
    pause(0.5);
    sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 sleep 0.05 mousemove " +
       std::to_string((x0 + x1) / 2) + " " + std::to_string(y1) + " sleep 0.05 mousemove " + std::to_string(x1) + " " +
       std::to_string(y1) + " sleep 0.05 mouseup 1");
}

// The first descendant (breadth first) for which match holds.
inline AXElementRef findElement(const AXElementRef& root, const std::function<bool(AXElement&)>& match,
                                int limit = 3000) {
    std::vector<AXElementRef> queue{root};
    for (std::size_t i = 0; i < queue.size() && int(i) < limit; ++i) {
        auto e = queue[i];
        if (i > 0 && match(*e)) return e;
        if (auto children = e->copyElements(ax::kChildren))
            for (auto& c : children.value())
                if (c) queue.push_back(c);
    }
    return nullptr;
}

inline std::string roleOf(AXElement& e) {
    auto r = e.copyString(ax::kRole);
    return r ? r.value() : "";
}

// Runs tralivo-capture with these arguments; its standard output parsed, or
// null when it failed or printed no JSON. Its diagnostics go to stderrPath.
inline nlohmann::json runCaptureProgram(const std::string& arguments = "",
                                        const std::string& stderrPath = "/dev/null") {
#ifdef TRALIVO_CAPTURE_PROGRAM
    std::string command = std::string("'") + TRALIVO_CAPTURE_PROGRAM + "' " + arguments + " 2>'" + stderrPath + "'";
#else
    std::string command = "tralivo-capture " + arguments + " 2>'" + stderrPath + "'";
#endif
    CommandResult run = runCommand(command);
    if (run.status != 0) return nullptr;
    const std::string& out = run.output;
    auto report = nlohmann::json::parse(out, nullptr, false);
    return report.is_discarded() ? nlohmann::json(nullptr) : report;
}

// Runs tralivo-capture until the text satisfies want; the last report.
inline nlohmann::json runCaptureProgramUntil(const std::string& arguments,
                                             const std::function<bool(const nlohmann::json&)>& want,
                                             double seconds = 5.0, const std::string& stderrPath = "/dev/null") {
    nlohmann::json report;
    waitFor([&] {
        report = runCaptureProgram(arguments, stderrPath);
        return report.is_object() && want(report);
    }, seconds);
    return report;
}

inline bool contains(const nlohmann::json& list, const std::string& value) {
    return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

// ---- the applications ----

inline std::string fixturePath() {
#ifdef TRALIVO_GTK_FIXTURE
    return TRALIVO_GTK_FIXTURE;
#else
    return "tralivo-gtk-fixture";
#endif
}

inline std::string sessionFile(const std::string& name) {
    const char* dir = std::getenv("TRALIVO_SESSION_DIR");
    return std::string(dir ? dir : g_get_tmp_dir()) + "/" + name + "." + std::to_string(getpid());
}

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Word {
    int x0 = 0, x1 = 0, y = 0;
};

// Places the fixture reports: widgets by name, words by "widget/word".
struct FixtureLayout {
    std::map<std::string, Place> widgets;
    std::map<std::string, Word> words;
    bool ready = false;

    static FixtureLayout read(const std::string& path) {
        FixtureLayout layout;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "ready") {
                layout.ready = true;
            } else if (kind == "word") {
                std::string widget, word;
                Word w;
                fields >> widget >> word >> w.x0 >> w.x1 >> w.y;
                layout.words[widget + "/" + word] = w;
            } else {
                Place p;
                fields >> p.x >> p.y >> p.width >> p.height;
                layout.widgets[kind] = p;
            }
        }
        return layout;
    }
};


inline const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Capture page</title>
<style>body { font: 20px sans-serif; margin: 40px; } textarea { font: 20px sans-serif; width: 600px; }</style>
</head><body>
<p id="first">Firefox renders this paragraph. The hidden fox sleeps quietly.</p>
<p id="second">Another paragraph follows <a href="#x">with a link</a> inside it.</p>
<textarea id="area" rows="2">Editable area holds words. Second one here.</textarea>
</body></html>
)";

// Firefox with a fresh profile, its network cut, showing one local page.
class FirefoxSession {
public:
    FirefoxSession() {
        const char* base = std::getenv("TRALIVO_SESSION_DIR");
        if (base) {
            dir_ = std::string(base) + "/firefox." + std::to_string(getpid());
        } else {
            gchar* made = g_dir_make_tmp("tralivo-firefox.XXXXXX", nullptr);
            dir_ = made ? made : ".";
            g_free(made);
        }
        sh("mkdir -p '" + dir_ + "/profile'");
        std::ofstream(dir_ + "/page.html") << kPage;
        std::ofstream(dir_ + "/profile/user.js")
            << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
               "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
               "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
               "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
               "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
               "user_pref(\"trailhead.firstrun.didSeeAboutWelcome\", true);\n"
               "user_pref(\"browser.tabs.warnOnClose\", false);\n"
               "user_pref(\"browser.tabs.firefox-view\", false);\n"
               "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
               "user_pref(\"startup.homepage_first_run_url\", \"\");\n"
               "user_pref(\"browser.startup.firstrunSkipsHomepage\", true);\n"
               "user_pref(\"trailhead.firstrun.branches\", \"nofirstrun-empty\");\n"
               "user_pref(\"browser.newtabpage.enabled\", false);\n"
               "user_pref(\"app.update.enabled\", false);\n"
               "user_pref(\"accessibility.force_disabled\", -1);\n";
        url_ = "file://" + dir_ + "/page.html";
        process_ = std::make_unique<Application>(std::vector<std::string>{
            "unshare", "-n", "firefox-esr", "--no-remote", "--new-instance", "--profile", dir_ + "/profile", url_});
    }
    const std::string& url() const { return url_; }
    int pid() const { return process_->pid(); }

private:
    std::string dir_;
    std::string url_;
    std::unique_ptr<Application> process_;
};

}  // namespace tralivo::testing

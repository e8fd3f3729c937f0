// tralivo-capture: prints, as JSON, what the Quick Search agent would capture
// from the frontmost application now.
//
//   tralivo-capture [--at X,Y] [--copy] [--primary] [--timeout-ms N]
//
//   --at X,Y       capture as for a gesture at this point, in global points
//                  with the origin at the bottom left of the main screen
//                  (y grows upwards: X11's y is screen height − Y). Without
//                  it only the focused element is asked, as for the shortcut.
//   --copy         allow the copy fallback (synthesises Control+C into the
//                  frontmost application; the clipboard is restored).
//   --primary      accept the PRIMARY selection when the frontmost
//                  application owns it, as for a selection made after a
//                  gesture's press.
//   --timeout-ms N limit of one accessibility call (default 500).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "Tralivo_Quick_Search/CaptureReport.h"
#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"
#include "common/support/CopyFlags.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/core/GLibTaskRunner.h"

// A named namespace: Xlib, included below, has its own Screen.
namespace capture_tool {

using namespace tralivo;

// Stand-ins for the desktop roles whose Linux backends are not in this build:
// the frontmost application comes from AT-SPI's active window, the screen
// from the X server, and the clipboard and keys are absent (the
// copy fallback then finds nothing).
class AtspiWorkspace final : public Workspace {
public:
    explicit AtspiWorkspace(native::AtspiAccessibility& ax) : ax_(ax) {}
    std::vector<RunningApplication> runningApplications() override {
        auto front = frontmostApplication();
        return front ? std::vector<RunningApplication>{*front} : std::vector<RunningApplication>{};
    }
    std::optional<RunningApplication> frontmostApplication() override {
        if (cached_) return cached_;
        auto active = ax_.activeApplication();
        if (!active) return std::nullopt;
        RunningApplication app;
        app.pid = active->pid;
        app.localizedName = active->name;
        std::string base = "/proc/" + std::to_string(active->pid);
        char exe[4096];
        ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            app.executablePath = exe;
        }
        std::ifstream comm(base + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) app.identities.push_back(name);
        if (!app.executablePath.empty()) {
            auto slash = app.executablePath.rfind('/');
            std::string exeName = app.executablePath.substr(slash + 1);
            if (app.identities.empty() || app.identities.front() != exeName) app.identities.push_back(exeName);
        }
        cached_ = app;
        return cached_;
    }
    bool isSuiteApplicationRunning(const std::string&) override { return false; }
    bool launchApplicationAtPath(const std::string&) override { return false; }
    bool launchApplicationNamed(const std::string&) override { return false; }
    bool activateApplication(int) override { return false; }
    bool openURL(const std::string&) override { return false; }
    bool openAccessibilitySettings() override { return false; }
    std::string ownExecutablePath() override { return {}; }

private:
    native::AtspiAccessibility& ax_;
    std::optional<RunningApplication> cached_;
};

// The X server's default screen size (defined at the end, after Xlib).
std::optional<tralivo::Size> rootWindowSize();

class DesktopScreens final : public Screens {
public:
    explicit DesktopScreens(std::optional<Size> size) : size_(size.value_or(Size{1280, 800})) {}
    std::vector<Screen> screens() override {
        Rect frame{{0, 0}, size_};
        return {Screen{frame, frame, 1.0}};
    }

private:
    Size size_;
};

class AbsentPasteboard final : public Pasteboard {
public:
    long changeCount() override { return 0; }
    std::vector<PasteboardItem> items() override { return {}; }
    void clearContents() override {}
    bool writeItems(const std::vector<PasteboardItem>&) override { return false; }
};

class AbsentKeys final : public KeySynthesizer {
public:
    bool postKeyPress(std::uint16_t, std::uint64_t) override { return false; }
};

class AbsentPrimary final : public PrimarySelection {
public:
    long changeCount() override { return 0; }
    std::optional<int> ownerPid() override { return std::nullopt; }
    std::optional<std::string> text() override { return std::nullopt; }
};

class ThreadSleeper final : public Sleeper {
public:
    void sleepFor(Duration d) override { std::this_thread::sleep_for(d); }
};

int usage(const char* why) {
    std::fprintf(stderr, "tralivo-capture: %s\nusage: tralivo-capture [--at X,Y] [--copy] [--primary] [--timeout-ms N]\n",
                 why);
    return 2;
}

int run(int argc, char** argv) {
    CaptureOptions options;
    bool primary = false;
    int timeoutMs = 500;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--at" && i + 1 < argc) {
            double x = 0, y = 0;
            char extra = 0;
            if (std::sscanf(argv[++i], "%lf,%lf%c", &x, &y, &extra) != 2) return usage("--at wants X,Y");
            options.at = Point{x, y};
        } else if (arg == "--copy") {
            options.copy = CopyFallback::allowed;
        } else if (arg == "--primary") {
            primary = true;
        } else if (arg == "--timeout-ms" && i + 1 < argc) {
            timeoutMs = std::atoi(argv[++i]);
            if (timeoutMs <= 0) return usage("--timeout-ms wants a positive number");
        } else if (arg == "--help" || arg == "-h") {
            usage("prints what the agent would capture from the frontmost application");
            return 0;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    native::AtspiAccessibility ax(timeoutMs);
    if (!ax.isConnected()) {
        std::fprintf(stderr, "tralivo-capture: the accessibility bus is not reachable\n");
        return 1;
    }
    AtspiWorkspace workspace(ax);
    DesktopScreens screens(rootWindowSize());
    AbsentPasteboard pasteboard;
    AbsentKeys keys;
    AbsentPrimary primarySelection;
    ThreadSleeper sleeper;
    native::GLibTaskRunner mainRunner;
    CopyFlags flags;
    PrimarySelectionFallback primaryFallback(primarySelection, workspace);
    if (options.copy == CopyFallback::allowed)
        std::fprintf(stderr, "tralivo-capture: no clipboard backend in this build; --copy finds nothing\n");
    if (primary) options.primaryChangeCountAtPress = primaryFallback.changeCount() - 1;

    // The capture's own diagnostic lines ("🐡 …") go to standard error, so
    // that standard output is the JSON alone.
    std::fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    nlohmann::json report;
    {
        Accessibility capture({ax, workspace, screens, pasteboard, keys, sleeper, mainRunner, flags, &primaryFallback});
        report = captureReport(capture, workspace, options);
    }
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::cout << report.dump(2) << std::endl;
    return 0;
}

}  // namespace capture_tool

int main(int argc, char** argv) { return capture_tool::run(argc, argv); }

// Xlib's names (Screen, None, Bool) clash with the project's; it is included last.
#include <X11/Xlib.h>

namespace capture_tool {

// The X server's default screen, which the core takes for the main screen.
std::optional<tralivo::Size> rootWindowSize() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    int screen = DefaultScreen(display);
    tralivo::Size size{double(DisplayWidth(display, screen)), double(DisplayHeight(display, screen))};
    XCloseDisplay(display);
    return size;
}

}  // namespace capture_tool

// The popup's own share of "click → translation on screen": from openPopup
// to the page having painted the text it was handed (a page of ours that
// paints at once; the translation request of the real page comes on top).
//   cold      a new window and web process, page loaded on demand
//   prepared  window and page made ahead (prepare()), then the first open
//   warm      100 later opens of the same popup, with the memory they add
// Run inside the headless session: scripts/bench popup_open.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <vector>

#include "Tralivo_Quick_Search/QuickSearchController.h"
#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/gtk/GtkPopupWindow.h"
#include "platform/linux/x11input/X11Screens.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"
#include "tests/integration/Waiting.h"

namespace {

using namespace tralivo;
using Clock = std::chrono::steady_clock;

struct Host {
    sim::VirtualTime idleTime;
    sim::FakeNotificationBus bus{idleTime};
    NotificationCenter& center = bus.connect("agent", idleTime.mainRunner(), BundleIdentifier::quickSearch);
    native::GLibTaskRunner mainRunner;
    sim::FakeWorkspace workspace;
    sim::FakeInputMonitor input;
    native::X11Screens screens;
    native::GtkPopupWindowFactory windows;
    MainAppMessenger messenger{center, workspace, idleTime.mainRunner()};
    PopupContext context;
    QuickSearchController controller{QuickSearchEnvironment{
        mainRunner, center, workspace, input, screens, windows, messenger, nullptr,
        std::filesystem::path(TRALIVO_WEBVIEW_FIXTURE_DIR) / "page.html", {}, {}, {}}};
    Host() {
        context.text = "Quiet rivers carry ancient stones.";
        context.popUpLocation = Point{200, 600};
    }
};

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Opens the popup and returns the milliseconds until the page reports the
// text painted; negative when it never does.
double openUntilPainted(Host& host, ScopedOutputCaptureForTesting& output) {
    size_t before = count(output.printed(), "QS message from JS: painted");
    auto start = Clock::now();
    host.controller.openPopup(host.context);
    if (!testing::spinUntil([&] { return count(output.printed(), "QS message from JS: painted") > before; }, 20))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory in MB of this process and of the processes it started
// (the web and network processes).
std::pair<double, double> residentMB() {
    auto rssOf = [](const std::string& pid) {
        std::ifstream status("/proc/" + pid + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
        return 0.0;
    };
    double children = 0;
    std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content((std::istreambuf_iterator<char>(stat)), {});
        auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(content.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) children += rssOf(pid);
    }
    return {rssOf(self), children};
}

void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_PopupCold(benchmark::State& state) {
    ScopedOutputCaptureForTesting output;
    std::vector<double> ms;
    for (auto _ : state) {
        auto host = std::make_unique<Host>();
        double t = openUntilPainted(*host, output);
        if (t < 0) return state.SkipWithError("the page never painted");
        state.SetIterationTime(t / 1000);
        ms.push_back(t);
    }
    report(state, ms);
}

void BM_PopupPrepared(benchmark::State& state) {
    ScopedOutputCaptureForTesting output;
    std::vector<double> ms;
    for (auto _ : state) {
        auto host = std::make_unique<Host>();
        host->controller.prepare();
        testing::spinUntil([&] { return host->controller.isPageReadyForTesting(); }, 20);
        double t = openUntilPainted(*host, output);
        if (t < 0) return state.SkipWithError("the page never painted");
        state.SetIterationTime(t / 1000);
        ms.push_back(t);
    }
    report(state, ms);
}

void BM_PopupWarm(benchmark::State& state) {
    ScopedOutputCaptureForTesting output;
    Host host;
    if (openUntilPainted(host, output) < 0) return state.SkipWithError("the page never painted");
    auto [selfBefore, webBefore] = residentMB();
    std::vector<double> ms;
    for (auto _ : state) {
        host.controller.close();
        testing::spinUntil([] { return !gtk_events_pending(); }, 1);
        double t = openUntilPainted(host, output);
        if (t < 0) return state.SkipWithError("the page never painted");
        state.SetIterationTime(t / 1000);
        ms.push_back(t);
    }
    report(state, ms);
    auto [self, web] = residentMB();
    state.counters["agent_MB"] = self;
    state.counters["web_processes_MB"] = web;
    // What the repeated opens added.
    state.counters["agent_MB_growth"] = self - selfBefore;
    state.counters["web_MB_growth"] = web - webBefore;
}

BENCHMARK(BM_PopupCold)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PopupPrepared)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PopupWarm)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// Capture of one selection (text, container, page address, reading state,
// sentence) after the settle delay, in the GTK fixture window, mousepad,
// a GTK 4 editor, a Qt editor, LibreOffice Writer and Firefox. Run inside
// the headless session: scripts/bench capture.
// Reports p50 and p95 of one capture in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "tests/integration/capture/LiveCapture.h"

namespace {

using namespace tralivo;
using namespace tralivo::testing;

// Milliseconds summed per capture step over one benchmark's iterations, in the order of the names
// measure reports; measure zeroes them before timing.
double stepMs[5];

// One full capture as the trigger pipeline asks it.
void captureOnce(Accessibility& capture, Point at) {
    auto t0 = std::chrono::steady_clock::now();
    // Each lap adds the time since the previous lap and restarts the clock, so each slot gets only
    // its own step.
    auto lap = [&](int i) { auto t = std::chrono::steady_clock::now(); stepMs[i] += std::chrono::duration<double, std::milli>(t - t0).count(); t0 = t; };
    auto text = capture.selectedTextAtPosition(at, ElementScope::anyElement);
    benchmark::DoNotOptimize(text);
    lap(0);
    // Depends on the route the text capture just took, so it must run after selectedTextAtPosition
    // and before the other queries.
    capture.locateSelectionContainer(capture.lastRoute() == CaptureRoute::textMarker ? TextMarkers::used
                                                                                      : TextMarkers::notUsed);
    lap(1);
    // The results are not used; DoNotOptimize keeps the calls from being dropped.
    benchmark::DoNotOptimize(capture.pageURL());
    lap(2);
    benchmark::DoNotOptimize(capture.readingState());
    lap(3);
    benchmark::DoNotOptimize(capture.sentenceAroundSelection());
    lap(4);
}

void measure(benchmark::State& state, LiveCapture& live, int x, int y, const std::string& expected) {
    // X11 counts y down from the top while Point counts up from the bottom, so y = 100 becomes
    // kScreenHeight - 100.
    Point at{double(x), kScreenHeight - y};
    // An untimed check first: it retries until the captured text equals expected, with 5 passed as
    // the limit, so a missed selection is skipped rather than timed.
    auto check = live.captureAtX11Until(x, y, [&](const auto& r) { return textOf(r) == expected; }, 5);
    if (textOf(check) != expected) {
        state.SkipWithError(("selection not captured: " + check.dump()).c_str());
        return;
    }
    std::vector<double> ms;
    for (double& d : stepMs) d = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        captureOnce(live.capture, at);
        auto end = std::chrono::steady_clock::now();
        double elapsed = std::chrono::duration<double>(end - start).count();
        // With manual time, only the capture itself counts toward the reported time, not the
        // bookkeeping around it.
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000);
    }
    std::sort(ms.begin(), ms.end());
    // Median of the sorted times: with 200 iterations, element 100.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 200 iterations the index is 190; min keeps it in range for very small counts, such as
    // index 0 for one iteration.
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    const char* names[] = {"text", "locate", "url", "state", "sentence"};
    // Mean per step: each sum divided by the iteration count.
    for (int i = 0; i < 5; ++i) state.counters[names[i]] = stepMs[i] / ms.size();
}

void BM_CaptureGtkFixture(benchmark::State& state) {
    std::string output = sessionFile("bench-fixture");
    Application fixture({fixturePath()}, output);
    FixtureLayout layout;
    // The fixture writes its word layout to output; this waits up to 10 for it to report ready.
    if (!waitFor([&] { return (layout = FixtureLayout::read(output)).ready; }, 10)) {
        state.SkipWithError("fixture did not start");
        return;
    }
    // Focuses the fixture's first visible window; xargs -r does nothing when the search finds
    // none.
    sh("xdotool search --sync --onlyvisible --pid " + std::to_string(fixture.pid()) +
       " | head -1 | xargs -r xdotool windowfocus --sync");
    auto w = layout.words.at("editor/quick");
    // A double-click in the middle of the word selects that word.
    doubleClick((w.x0 + w.x1) / 2, w.y);
    pause(0.2);  // the gesture's settle delay
    LiveCapture live(fixture.pid());
    measure(state, live, (w.x0 + w.x1) / 2, w.y, "quick");
}
BENCHMARK(BM_CaptureGtkFixture)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Double-clicks the word at (dx, dy) from the top left of the focused text
// view and measures capturing it; skips with whyNot when no text view has the
// focus within 10 s.
void measureWordInFocusedTextView(benchmark::State& state, LiveCapture& live, int dx, int dy, const char* word,
                                  const char* whyNot) {
    AXElementRef view;
    // Retries until the focused element exists and is a text area, so the frame read below belongs
    // to the text view.
    if (!waitFor([&] { return (view = live.capture.focusedElement()) && roleOf(*view) == ax::kRoleTextArea; }, 10)) {
        state.SkipWithError(whyNot);
        return;
    }
    auto frame = view->copyRect(ax::kFrame);
    // Offsets are taken from the view's reported top-left corner, so the click follows wherever
    // the window landed.
    int x = int(frame->origin.x) + dx, y = int(frame->origin.y) + dy;
    doubleClick(x, y);
    pause(0.2);
    measure(state, live, x, y, word);
}

void BM_CaptureMousepad(benchmark::State& state) {
    std::string file = sessionFile("bench-notes") + ".txt";
    // The first word is the one measureWordInFocusedTextView double-clicks and expects.
    std::ofstream(file) << "Mousepad keeps plain words. A second sentence follows here.\nAnother line ends the file.\n";
    Application mousepad({"mousepad", "--disable-server", file});
    sh("xdotool search --sync --onlyvisible --pid " + std::to_string(mousepad.pid()) +
       " | head -1 | xargs -r xdotool windowfocus --sync");
    LiveCapture live(mousepad.pid());
    measureWordInFocusedTextView(state, live, 12, 10, "Mousepad", "mousepad did not start");
}
BENCHMARK(BM_CaptureMousepad)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_CaptureGtk4Editor(benchmark::State& state) {
    std::string file = sessionFile("bench-gtk4") + ".txt";
    std::ofstream(file) << "Editors keep plain words. A second sentence follows here.\n";
    // The cairo renderer and X11 backend are forced so that xdotool can find and click the window
    // in the headless session.
    Application editor({"env", "GSK_RENDERER=cairo", "GDK_BACKEND=x11", "gnome-text-editor", "--standalone", file});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(editor.pid());
    // Waits up to 30 seconds for a visible window of this process, skipping the benchmark
    // otherwise.
    if (!sh("timeout 30 " + search + " >/dev/null")) {
        state.SkipWithError("gnome-text-editor did not start");
        return;
    }
    sh(search + " | head -1 | xargs -r xdotool windowfocus --sync");
    // Moves the window to a fixed place on the screen.
    sh(search + " | head -1 | xargs -r -I{} xdotool windowmove --sync {} 160 90");
    LiveCapture live(editor.pid());
    measureWordInFocusedTextView(state, live, 12, 12, "Editors", "no focused text view");
}
BENCHMARK(BM_CaptureGtk4Editor)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_CaptureQtEditor(benchmark::State& state) {
    std::string file = sessionFile("bench-qt") + ".txt";
    std::ofstream(file) << "Editors keep plain words. A second sentence follows here.\n";
    Application editor({"featherpad", "--standalone", file});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(editor.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) {
        state.SkipWithError("featherpad did not start");
        return;
    }
    sh(search + " | head -1 | xargs -r xdotool windowfocus --sync");
    LiveCapture live(editor.pid());
    measureWordInFocusedTextView(state, live, 16, 10, "Editors", "no focused text view");
}
BENCHMARK(BM_CaptureQtEditor)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_CaptureLibreOfficeWriter(benchmark::State& state) {
    std::string dir = sessionFile("bench-office");
    sh("mkdir -p '" + dir + "/profile/user'");
    // A private profile whose settings turn off the tip of the day and the first-run state, so no
    // dialog takes the focus from the document.
    std::ofstream(dir + "/profile/user/registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";
    std::ofstream(dir + "/bench.fodt") << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>Writer keeps office words. A second sentence follows here.</text:p></office:text></office:body>
</office:document>
)";
    Application office({"env", "SAL_USE_VCLPLUGIN=gtk3", "soffice", "--norestore", "--nologo", "--nolockcheck",
                        "-env:UserInstallation=file://" + dir + "/profile", dir + "/bench.fodt"});
    // The window is found by the document's title, and its pid is read from the window rather than
    // taken from office.
    std::string search = "xdotool search --sync --onlyvisible --name 'bench.fodt'";
    if (!sh("timeout 60 " + search + " >/dev/null")) {
        state.SkipWithError("Writer did not start");
        return;
    }
    sh(search + " | head -1 | xargs -r xdotool windowfocus --sync");
    FILE* pipe = popen((search + " | head -1 | xargs -r xdotool getwindowpid").c_str(), "r");
    int pid = 0;
    if (pipe) {
        // A pid that cannot be read stays 0.
        if (std::fscanf(pipe, "%d", &pid) != 1) pid = 0;
        pclose(pipe);
    }
    LiveCapture live(pid);
    AXElementRef paragraph;
    if (!waitFor([&] {
            // ctrl+Home is sent on each try so the caret sits at the start of the document and the
            // focused element is its first paragraph.
            sh("xdotool key ctrl+Home");
            return (paragraph = live.capture.focusedElement()) && paragraph->copyRect(ax::kFrame).ok();
        }, 20)) {
        state.SkipWithError("no focused paragraph");
        return;
    }
    // Writer draws its paragraph one page margin right of and 24 pixels
    // below where it reports it.
    auto frame = paragraph->copyRect(ax::kFrame);
    // The point is the reported origin moved by the offsets described above plus 130 pixels to the
    // right, at half the frame's height; the word expected there is office.
    int x = int(frame->origin.x) + 76 + 130, y = int(frame->origin.y + 24 + frame->size.height / 2);
    doubleClick(x, y);
    pause(0.2);
    measure(state, live, x, y, "office");
}
BENCHMARK(BM_CaptureLibreOfficeWriter)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_CaptureFirefox(benchmark::State& state) {
    FirefoxSession firefox;
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(firefox.pid()) + " --name 'Capture page'";
    if (!sh("timeout 20 " + search + " >/dev/null")) {
        state.SkipWithError("Firefox did not start");
        return;
    }
    sh(search + " | head -1 | xargs -r xdotool windowfocus --sync");
    LiveCapture live(firefox.pid());
    auto app = live.ax.createApplication(firefox.pid());
    AXElementRef first;
    std::optional<Rect> frame;
    // Waits up to 15 for the page's static text that begins with "Firefox renders"; the result is
    // checked through frame below, not through the return value.
    waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        // rfind from position 0 succeeds only at the start, so this is a prefix test.
        first = findElement(window.value(), [](AXElement& e) {
            auto v = e.copyString(ax::kValue);
            return roleOf(e) == ax::kRoleStaticText && v && v->rfind("Firefox renders", 0) == 0;
        });
        if (!first) return false;
        auto f = first->copyRect(ax::kFrame);
        // A zero width or a negative x means the text is not laid out on screen yet, so the wait
        // goes on.
        if (!f || f->size.width <= 0 || f->origin.x < 0) return false;
        frame = f.value();
        return true;
    }, 15);
    if (!frame) {
        state.SkipWithError("the page did not appear");
        return;
    }
    // Four pixels in from the left edge lands on the first word of the text.
    int x = int(frame->origin.x) + 4, y = int(frame->origin.y + frame->size.height / 2);
    doubleClick(x, y);
    pause(0.2);
    measure(state, live, x, y, "Firefox");
}
BENCHMARK(BM_CaptureFirefox)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();

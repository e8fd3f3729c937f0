// What the agent reads from the shared settings at every trigger, through the
// real SQLite store, each time right after another process committed a change.
//
//   build/bench/bench_settings_read
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <string>

#include "base/Log.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"

namespace {

using namespace tralivo;
namespace fs = std::filesystem;

struct Fixture {
    std::string root;
    std::shared_ptr<native::SqliteSettingsDatabase> mainAppDatabase, agentDatabase;
    std::shared_ptr<SettingsStore> mainApp, agent;
    native::SystemClock clock;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tralivo-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        std::string path = root + "/settings.sqlite3";
        mainAppDatabase = *native::SqliteSettingsDatabase::open(path);
        agentDatabase = *native::SqliteSettingsDatabase::open(path);  // the other process
        mainApp = mainAppDatabase->openSuite(kSharedContainerSuiteName);
        agent = agentDatabase->openSuite(kSharedContainerSuiteName);

        SettingsUpdaterQS writer(*mainApp, clock);
        writer.registerDefaultSettings();
        mainApp->setValue("useQSForShortcut", Value(1));
        mainApp->setValue("hotkey", Value("control+option+t"));
        DisabledAppList list;
        for (int i = 0; i < 20; ++i) list.push_back({"com.example.app" + std::to_string(i), clock.now().addingCalendar(1)});
        writer.saveDisabledApps(list);
    }
    ~Fixture() {
        agent.reset();
        mainApp.reset();
        agentDatabase.reset();
        mainAppDatabase.reset();
        fs::remove_all(root);
    }

    // A fresh commit by the main application, so that the agent's reads
    // cannot come from a snapshot it already had.
    void commitElsewhere(std::int64_t n) {
        mainApp->setValue("isTralivoIcon", Value(n & 1));
        mainApp->synchronize();
    }
};

// Times each iteration's body alone (the commit before it is not counted)
// and reports the median and 99th percentile over all iterations.
template <typename Body>
void timeEach(benchmark::State& state, Fixture& f, ScopedOutputCaptureForTesting& quiet, Body body) {
    std::vector<double> samples;
    std::int64_t n = 0;
    for (auto _ : state) {
        f.commitElsewhere(++n);
        quiet.clear();
        auto start = std::chrono::steady_clock::now();
        body();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// The reads themselves: four dates, the double-click flag and source, the
// shortcut settings, and the disabled list of 20 items.
void BM_TriggerReads(benchmark::State& state) {
    Fixture f;
    ScopedOutputCaptureForTesting quiet;  // the list is printed on every load
    SettingsUpdaterQS updater(*f.agent, f.clock);
    timeEach(state, f, quiet, [&] {
        bool allowed = updater.isQuickSearchAllowed("reading") | updater.isQuickSearchAllowed("writing") |
                       updater.isDoubleClickAllowed("reading") | updater.isDoubleClickAllowed("writing") |
                       updater.useQSForShortcut();
        auto hotkey = f.agent->value("hotkey");
        const auto& list = updater.loadDisabledApps();
        benchmark::DoNotOptimize(allowed);
        benchmark::DoNotOptimize(hotkey);
        benchmark::DoNotOptimize(list.data());
    });
}
BENCHMARK(BM_TriggerReads)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole gate as the trigger pipeline runs it: the reads above plus the
// disabled-list check with its pruning pass (nothing expires here, so
// nothing is written).
void BM_TriggerGate(benchmark::State& state) {
    Fixture f;
    ScopedOutputCaptureForTesting quiet;
    SettingsUpdaterQS updater(*f.agent, f.clock);
    timeEach(state, f, quiet, [&] {
        bool refused = updater.isRefusedByDisabledList("org.mozilla.firefox");
        bool allowed = updater.isQuickSearchAllowed("reading") | updater.isDoubleClickAllowed("reading") |
                       updater.useQSForShortcut();
        auto hotkey = f.agent->value("hotkey");
        benchmark::DoNotOptimize(refused);
        benchmark::DoNotOptimize(allowed);
        benchmark::DoNotOptimize(hotkey);
    });
}
BENCHMARK(BM_TriggerGate)->UseManualTime()->Unit(benchmark::kMicrosecond);


}  // namespace

BENCHMARK_MAIN();

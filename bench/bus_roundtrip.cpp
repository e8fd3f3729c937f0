// A notification posted by one process and delivered in another on the
// session bus. The benchmark forks an echo process that answers every "ping"
// with a "pong" carrying the same payload; one iteration is one round trip
// (two deliveries). Needs a session bus: run it under scripts/headless-session.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "platform/linux/bus/DBusNotificationCenter.h"

using namespace tralivo;

namespace {

const char* const kBenchObject = "com.quenbrook.TralivoContext.bench.main";
const char* const kEchoObject = "com.quenbrook.TralivoContext.bench.echo";

[[noreturn]] void runEcho() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto center = native::DBusNotificationCenter::create({});
    if (!center) {
        std::fprintf(stderr, "echo: %s\n", center.error().message.c_str());
        _exit(1);
    }
    native::DBusNotificationCenter& c = **center;
    c.addObserver("ping", kEchoObject,
                  [&c](const Notification& n) { c.post({"pong", kBenchObject, n.userInfo}); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    _exit(0);
}

pid_t echoPid = -1;
long pongs = 0;

// One center for every benchmark run, subscribed to the answers.
native::DBusNotificationCenter& benchCenter() {
    static auto center = [] {
        auto c = native::DBusNotificationCenter::create({});
        if (!c) {
            std::fprintf(stderr, "bench: %s\n", c.error().message.c_str());
            std::exit(1);
        }
        (*c)->addObserver("pong", kBenchObject, [](const Notification&) { ++pongs; });
        (*c)->sync();
        return std::move(*c);
    }();
    return *center;
}

// Pings until the echo process answers, so that its subscription is known to be in effect.
bool waitForEcho(native::DBusNotificationCenter& center) {
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (pongs == 0 && g_get_monotonic_time() < deadline) {
        center.post({"ping", kEchoObject, std::nullopt});
        gint64 until = g_get_monotonic_time() + 20'000;
        while (pongs == 0 && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    }
    return pongs > 0;
}

void BM_NotificationRoundTrip(benchmark::State& state) {
    auto& center = benchCenter();
    if (!waitForEcho(center)) {
        state.SkipWithError("the echo process does not answer");
        return;
    }
    Dictionary payload{{"text", std::string(static_cast<size_t>(state.range(0)), 'x')},
                       {"idApplication", "mousepad"},
                       {"nameApplication", "Mousepad"}};
    std::vector<double> micros;
    micros.reserve(100'000);
    for (auto _ : state) {
        long before = pongs;
        auto start = std::chrono::steady_clock::now();
        center.post({"ping", kEchoObject, payload});
        while (pongs == before) g_main_context_iteration(nullptr, TRUE);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["rtt_p50_us"] = at(0.50);
    state.counters["rtt_p99_us"] = at(0.99);
    state.counters["one_way_p50_us"] = at(0.50) / 2;
}
BENCHMARK(BM_NotificationRoundTrip)->Arg(16)->Arg(4096)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_bus_roundtrip: no session bus; run it under scripts/headless-session\n");
        return 1;
    }
    // Forked before GLib starts any thread.
    echoPid = fork();
    if (echoPid == 0) runEcho();
    if (echoPid < 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    kill(echoPid, SIGTERM);
    waitpid(echoPid, nullptr, 0);
    return 0;
}

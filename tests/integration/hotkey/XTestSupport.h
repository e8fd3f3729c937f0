#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/integration/ChildProcess.h"

namespace tralivo::testing {

// Runs a shell command and returns what it wrote on standard output.
inline std::string run(const std::string& command) { return commandOutput(command); }

// Iterates the context until done() or a generous deadline; the deadline only
// guards against a hang.
template <typename F>
bool spinUntil(GMainContext* context, F done, double limitSeconds = 5) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limitSeconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Waits (without a main context) until done() or the deadline.
template <typename F>
bool waitUntil(F done, double limitSeconds = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

}  // namespace tralivo::testing

#pragma once

// Waiting in integration tests for something a real component does. The
// deadline only guards against a hang; no behaviour waits on it.

#include <glib.h>

namespace tralivo::testing {

// Turns the main context (the thread's default one unless given) until
// done() holds or the deadline passes; says whether done() holds.
template <typename F>
bool spinUntil(F done, double seconds = 10, GMainContext* context = nullptr) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    return done();
}

template <typename F>
bool spinUntil(GMainContext* context, F done, double seconds = 10) {
    return spinUntil(done, seconds, context);
}

}  // namespace tralivo::testing

#pragma once

// Waiting in integration tests for something a real component does: the one
// place tests wait. The deadline only guards against a hang; no behaviour
// waits on it, and no test sleeps for a delay the product defines.

#include <glib.h>

namespace tralivo::testing {

// Looks at done() until it holds or the deadline passes, running
// betweenLooks (or pausing for a millisecond) in between; says whether done()
// held.
template <typename F, typename G>
bool waitFor(F done, double seconds, G betweenLooks) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    for (;;) {
        if (done()) return true;  // looked at once per turn: done() may take something
        if (g_get_monotonic_time() >= deadline) return false;
        betweenLooks();
    }
}

template <typename F>
bool waitFor(F done, double seconds = 10) {
    return waitFor(done, seconds, [] { g_usleep(1000); });
}

// The same while turning the main context (the thread's default one unless
// given), for components whose events arrive on it.
template <typename F>
bool spinUntil(F done, double seconds = 10, GMainContext* context = nullptr) {
    return waitFor(done, seconds, [context] {
        if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    });
}

template <typename F>
bool spinUntil(GMainContext* context, F done, double seconds = 10) {
    return spinUntil(done, seconds, context);
}

}  // namespace tralivo::testing

#pragma once

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace tralivo::testing {

// Spins the default main context until done() or a generous deadline; the
// deadline only guards against a hang, no behaviour depends on it.
template <typename F>
bool spinUntil(F done, double deadlineSeconds = 10) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(deadlineSeconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < deadline) {
        // Wake now and then to re-check done() for conditions no source reports.
        GSource* wake = g_timeout_source_new(20);
        g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(wake, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return done();
}

// Runs a shell command on another thread while the test keeps spinning the
// main context, so that input it makes is seen as it happens.
class AsyncCommand {
public:
    explicit AsyncCommand(std::string command)
        : thread_([this, command = std::move(command)] {
              status_ = std::system(command.c_str());
              done_ = true;
          }) {}
    ~AsyncCommand() { thread_.join(); }
    bool done() const { return done_; }
    int status() const { return status_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;
};

}  // namespace tralivo::testing

// tralivo-bus: posts one of the suite's notifications on the session bus, or
// watches them and prints one JSON object per line. Names are not checked
// against the suite's vocabulary: the channel is generic, and a name no
// program observes simply reaches no one.

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <glib-unix.h>
#include <glib.h>

#include "common/notifications/BusCommandLine.h"
#include "platform/linux/bus/DBusNotificationCenter.h"

using namespace tralivo;

namespace {

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "tralivo-bus: %s\n", message.c_str());
    return status;
}

int post(const BusPostCommand& command) {
    auto center = native::DBusNotificationCenter::create({});
    if (!center) return fail(center.error().message);
    if (!(*center)->post(command.notification)) return fail("the bus refused the notification");
    // The signal leaves with the round trip; without it an exiting process can drop it.
    if (!(*center)->sync()) return fail("the bus did not confirm the notification");
    return 0;
}

int watch(const BusWatchCommand& command) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        auto center = native::DBusNotificationCenter::create({});
        if (!center) {
            g_main_loop_unref(loop);
            return fail(center.error().message);
        }
        (*center)->addObserverForAllNames(command.object, [](const Notification& n) {
            std::string line = notificationJsonLine(n) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
        if (!(*center)->sync()) {
            status = fail("the bus did not confirm the subscription");
        } else {
            auto quit = [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_CONTINUE;
            };
            guint sigint = g_unix_signal_add(SIGINT, quit, loop);
            guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
            // Said once the subscription is in effect, so that scripts can wait for it.
            std::fprintf(stderr, "tralivo-bus: watching %s\n",
                         command.object ? command.object->c_str() : "every receiver");
            g_main_loop_run(loop);
            g_source_remove(sigint);
            g_source_remove(sigterm);
        }
    }
    g_main_loop_unref(loop);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto command = parseBusCommandLine(args);
    if (!command) return fail(command.error().message + " (see tralivo-bus --help)", 2);
    if (std::holds_alternative<BusHelpCommand>(*command)) {
        std::printf("%s\n", kBusUsage);
        return 0;
    }
    if (auto* p = std::get_if<BusPostCommand>(&*command)) return post(*p);
    return watch(std::get<BusWatchCommand>(*command));
}

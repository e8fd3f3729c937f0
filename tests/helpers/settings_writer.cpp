// A further process for the settings integration tests. It writes to the
// settings database of $XDG_CONFIG_HOME and reports progress on stdout.
//
//   settings_writer disable PREFIX COUNT   disables PREFIX-0 … PREFIX-(COUNT-1)
//                                          through the shared disabled list
//   settings_writer increment KEY COUNT    COUNT read-modify-write increments
//                                          (COUNT 0: until killed), printing
//                                          each committed value
//   settings_writer hold KEY VALUE         writes inside a transaction, says
//                                          "ready" and waits there to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/settings/SettingsUpdaterQS.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"

using namespace tralivo;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string command = argv[1], name = argv[2], arg = argv[3];
    auto database = native::SqliteSettingsDatabase::openDefault();
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().message.c_str());
        return 1;
    }
    auto store = (*database)->openSuite(kSharedContainerSuiteName);

    if (command == "disable") {
        native::SystemClock clock;
        SettingsUpdaterQS updater(*store, clock);
        updater.loadDisabledApps();
        int count = std::atoi(arg.c_str());
        for (int i = 0; i < count; ++i) updater.disableApp(name + "-" + std::to_string(i), DisablePeriod::oneDay);
        return 0;
    }
    if (command == "increment") {
        long count = std::atol(arg.c_str());
        for (long i = 0; count == 0 || i < count; ++i) {
            std::int64_t committed = 0;
            bool ok = store->transaction([&](SettingsStore& txn) {
                auto value = txn.value(name);
                committed = (value && value->isInteger() ? *value->asInteger() : 0) + 1;
                txn.setValue(name, Value(committed));
                return true;
            });
            if (!ok) return 1;
            std::printf("%lld\n", static_cast<long long>(committed));
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "hold") {
        store->transaction([&](SettingsStore& txn) {
            txn.setValue(name, Value(arg));
            std::printf("ready\n");
            std::fflush(stdout);
            for (;;) pause();
            return true;
        });
        return 1;
    }
    return 2;
}

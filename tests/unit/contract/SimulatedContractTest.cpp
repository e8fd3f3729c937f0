// The behaviours every backend shares, run over the simulated desktop. The
// same tables run over the Linux backends in the integration tests.
#include <gtest/gtest.h>

#include <functional>

#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/VirtualTime.h"
#include "tests/contract/NotificationCenterContract.h"
#include "tests/contract/PasteboardContract.h"
#include "tests/contract/SettingsStoreContract.h"

namespace tralivo::contract {
namespace {

// Settings fixture for the shared contract; each call to process asks the same fake database for a
// handle.
struct SimulatedSettings {
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsDatabase> process() { return database.process(); }
    std::shared_ptr<SettingsDatabase> damageAndReopen() { return nullptr; }
};
// Runs every test of the typed SettingsStoreContract suite with SimulatedSettings as its type,
// under the Simulated prefix.
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, SettingsStoreContract, SimulatedSettings);

struct SimulatedNotifications {
    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    int processes = 0;
    // Each call names a new connection "process1", "process2" and so on, and gives it its own
    // runner from the shared virtual time, so the contract can act as several processes on one
    // bus.
    NotificationCenter& connect(std::optional<std::string> bundleIdentifier) {
        std::string name = "process" + std::to_string(++processes);
        return bus.connect(name, time.createRunner(name), std::move(bundleIdentifier));
    }
    // Virtual time runs until no task is left and the condition is then checked once; nothing
    // waits on a real clock.
    bool deliverUntil(const std::function<bool()>& done) {
        time.runUntilIdle();
        return done();
    }
    void subscribed(NotificationCenter&) {}
    bool emitMalformed(const std::string&, const std::string&) { return false; }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, NotificationCenterContract, SimulatedNotifications);

struct SimulatedPasteboard {
    sim::FakePasteboard fake;
    Pasteboard& pasteboard() { return fake; }
    void otherApplicationCopies(const std::string& text) { fake.simulateCopyByOtherApplication(text); }
    // Checks the condition once without advancing anything, so it must already hold when asked.
    bool eventually(const std::function<bool()>& done) { return done(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, PasteboardContract, SimulatedPasteboard);

}  // namespace
}  // namespace tralivo::contract

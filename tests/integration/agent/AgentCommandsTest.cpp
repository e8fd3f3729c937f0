#include <gio/gio.h>
#include <gtest/gtest.h>

#include "common/notifications/NotificationNames.h"
#include "tests/integration/agent/RunningAgent.h"

namespace tralivo::testing {

int grabErrorForControlAltT();
int badAccessCode();

namespace {

std::optional<bool> storedBool(SettingsStore& store, SharedSettingsKey key) {
    auto value = store.value(rawValue(key));
    if (!value || !value->asBool()) return std::nullopt;
    return *value->asBool();
}

std::unique_ptr<native::DBusNotificationCenter> bus(std::optional<std::string> ownIdentifier = std::nullopt) {
    auto center = native::DBusNotificationCenter::create({std::move(ownIdentifier),
                                                          native::DBusNotificationCenter::Connection::PrivateSession});
    return center ? std::move(*center) : nullptr;
}

TEST(Agent, WritesDefaultsAnswersTheStateQueryAndEndsOnlyWhenAddressed) {
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    auto store = agent.sharedSettings();
    ASSERT_TRUE(store);
    // The defaults and the permission state are there once it has started.
    ASSERT_TRUE(waitFor([&] { return storedBool(*store, SharedSettingsKey::stateAccessibilityQS).has_value(); }, 5));
    EXPECT_EQ(storedBool(*store, SharedSettingsKey::isDoubleClick), false);
    EXPECT_EQ(storedBool(*store, SharedSettingsKey::isTralivoIcon), false);
    EXPECT_TRUE(store->value(rawValue(SharedSettingsKey::disabledQSReading)));
    EXPECT_EQ(storedBool(*store, SharedSettingsKey::stateAccessibilityQS), true);

    // "terminateApp" for the helper is not for the agent. The state query
    // after it is the barrier: its answer shows the agent has taken in the
    // earlier signal (one sender's signals arrive in order).
    auto center = bus();
    ASSERT_TRUE(center);
    store->setValue(rawValue(SharedSettingsKey::stateAccessibilityQS), Value(false));
    ASSERT_TRUE(store->synchronize());
    center->post({NotificationName::terminateApp, BundleIdentifier::helper, std::nullopt});
    center->post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::quickSearch, std::nullopt});
    EXPECT_TRUE(waitFor([&] { return storedBool(*store, SharedSettingsKey::stateAccessibilityQS) == true; }, 5));
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(RunningAgent::ownsBusName());

    center->post({NotificationName::terminateApp, BundleIdentifier::quickSearch, std::nullopt});
    auto status = agent.waitForExit(5);
    ASSERT_TRUE(status) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(RunningAgent::ownsBusName());
}

TEST(Agent, HoldsTheStoredKeyCombinationAfterTheReload) {
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    EXPECT_EQ(grabErrorForControlAltT(), 0) << "something else holds Control+Alt+T";
    auto store = agent.sharedSettings();
    ASSERT_TRUE(store);
    store->setValue(rawValue(SharedSettingsKey::hotkey), Value(std::string("ctrl+alt+t")));
    ASSERT_TRUE(store->synchronize());

    ASSERT_TRUE(agent.waitForOutput("🔑 HotKey ctrl+alt+t", 5)) << agent.output();
    // That line comes just before the grab; the debug log's line after it.
    ASSERT_TRUE(agent.waitForDebugLog(" ctrl+alt+t false", 5)) << agent.debugLog();
    EXPECT_EQ(grabErrorForControlAltT(), badAccessCode());
    EXPECT_EQ(agent.output().find("Error registration"), std::string::npos) << agent.output();
}

// Switches the session's accessibility on or off, as a settings panel would.
void setAccessibilityEnabled(bool enabled) {
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(connection);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(reply);
}

struct AccessibilitySwitchedOff {
    AccessibilitySwitchedOff() { setAccessibilityEnabled(false); }
    ~AccessibilitySwitchedOff() { setAccessibilityEnabled(true); }
};

TEST(Agent, PasteBackWithoutAccessibilityAsksTheMainApplicationForItsPermissionPage) {
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    // Registering the shortcut at start asks for the permission, which
    // switches accessibility on: switch it off only after that.
    ASSERT_TRUE(agent.waitForOutput("🔑 HotKey cmd+c+double", 5)) << agent.output();
    AccessibilitySwitchedOff off;

    // This process stands in for the main application: it owns its name.
    auto mainApp = bus(BundleIdentifier::mainApp);
    ASSERT_TRUE(mainApp && mainApp->ownsName());
    std::vector<std::string> received;
    mainApp->addObserverForAllNames(BundleIdentifier::mainApp,
                                    [&](const Notification& n) { received.push_back(n.name); });
    mainApp->sync();

    auto sender = bus();
    ASSERT_TRUE(sender);
    Dictionary request{{"text", Value(std::string("REPLACED"))},
                       {"idApplication", Value(std::string("org.xfce.mousepad"))},
                       {"nameApplication", Value(std::string("Mousepad"))}};
    sender->post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch, request});
    auto shown = [&] {
        return std::find(received.begin(), received.end(), NotificationName::showAccessibilityPageQS) != received.end();
    };
    EXPECT_TRUE(spinUntil(shown)) << agent.output();
    EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace tralivo::testing

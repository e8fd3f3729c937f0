#include <gtest/gtest.h>

#include <cstdlib>

#include "common/notifications/NotificationNames.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "tests/integration/agent/RunningAgent.h"

namespace tralivo::testing {

int grabErrorForControlAltT();
int badAccessCode();
bool displayHasXInput();

namespace {

std::string clipboardText(Pasteboard& clipboard) {
    for (const auto& item : clipboard.items()) {
        auto it = item.dataByType.find(kPasteboardTypeString);
        if (it != item.dataByType.end()) return std::string(it->second.begin(), it->second.end());
    }
    return {};
}

// Runs on a display that says it has no XInput: the session script started
// with --hide-extension XInputExtension (ctest: AgentWithoutXInputServer).
TEST(AgentWithoutXInput, KeepsItsShortcutPasteBackAndCommands) {
    if (displayHasXInput()) {
        if (std::getenv("TRALIVO_EXPECT_NO_XINPUT")) FAIL() << "the display still shows XInput";
        GTEST_SKIP() << "the display has XInput";
    }
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    auto store = agent.sharedSettings();
    ASSERT_TRUE(store);

    // The main application's state query is answered.
    ASSERT_TRUE(agent.waitForOutput("🚀 getStateAccessibilityQS  true", 5)) << agent.output();
    store->setValue(rawValue(SharedSettingsKey::stateAccessibilityQS), Value(false));
    ASSERT_TRUE(store->synchronize());
    auto center = native::DBusNotificationCenter::create(
        {std::nullopt, native::DBusNotificationCenter::Connection::PrivateSession});
    ASSERT_TRUE(center);
    (*center)->post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::quickSearch, std::nullopt});
    EXPECT_TRUE(waitFor([&] { return store->value(rawValue(SharedSettingsKey::stateAccessibilityQS)) == Value(true); }, 5));

    // The shortcut follows the setting and is grabbed.
    store->setValue(rawValue(SharedSettingsKey::hotkey), Value(std::string("ctrl+alt+t")));
    ASSERT_TRUE(store->synchronize());
    ASSERT_TRUE(agent.waitForOutput("🔑 HotKey ctrl+alt+t", 5)) << agent.output();
    // That line comes just before the grab; the debug log's line after it.
    ASSERT_TRUE(agent.waitForDebugLog(" ctrl+alt+t false", 5)) << agent.debugLog();
    EXPECT_EQ(grabErrorForControlAltT(), badAccessCode());

    // Paste-back puts the text on the clipboard (and pastes it).
    auto clipboard = native::X11Clipboard::create();
    ASSERT_TRUE(clipboard);
    Dictionary request{{"text", Value(std::string("REPLACED"))},
                       {"idApplication", Value(std::string("org.example.nothing"))},
                       {"nameApplication", Value(std::string("NoSuchApplication"))}};
    (*center)->post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch, request});
    EXPECT_TRUE(waitFor([&] { return clipboardText(*clipboard) == "REPLACED"; }, 5));

    EXPECT_TRUE(agent.running());
    (*center)->post({NotificationName::terminateApp, BundleIdentifier::quickSearch, std::nullopt});
    auto status = agent.waitForExit(5);
    ASSERT_TRUE(status) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
}  // namespace tralivo::testing

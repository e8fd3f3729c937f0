#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Tralivo_Quick_Search/AppDelegate.h"
#include "common/base/Log.h"
#include "common/hotkey/Key.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/sim/FakeAccessibility.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHotKeys.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

constexpr int kEditorPid = 4242;

// One agent on the simulated desktop, with a main application process on the
// same bus whose posts and receptions the tests look at.
class AgentTest : public ::testing::Test {
protected:
    AgentTest() {
        workspace.addApplication(RunningApplication{kEditorPid, {"org.xfce.mousepad", "mousepad"}, "Mousepad", ""});
        workspace.setFrontmost(kEditorPid);
        workspace.setOwnExecutablePath("/opt/tralivo/bin/tralivo-quick-search");
        mainCenter.addObserver(NotificationName::hideAccessibilityPageQS, BundleIdentifier::mainApp,
                               [this](const Notification& n) { toMain.push_back(n.name); });
        mainCenter.addObserver(NotificationName::showAccessibilityPageQS, BundleIdentifier::mainApp,
                               [this](const Notification& n) { toMain.push_back(n.name); });
        mainCenter.addObserver(NotificationName::bringToFront, BundleIdentifier::mainApp,
                               [this](const Notification& n) { toMain.push_back(n.name); });
        mainCenter.addObserver(NotificationName::openAndTranslateInMainApp, BundleIdentifier::mainApp,
                               [this](const Notification& n) { toMain.push_back(n.name); });
    }

    AppDelegate& start() {
        agent = std::make_unique<AppDelegate>(AgentDesktop{
            time.mainRunner(), time.backgroundRunner(), time.clock(), agentCenter, workspace, nullptr, permission,
            accessibility, input, hotKeys, pasteboard, keys, screens, sleeper, &primary,
            noContainer ? nullptr : container, browserRoot, [this] { ++terminations; }});
        agent->applicationDidFinishLaunching();
        return *agent;
    }

    // The main application's process, as the agent's workspace sees it.
    void mainApplicationRuns(bool runs) {
        workspace.setSuiteApplicationRunning(BundleIdentifier::mainApp, runs);
        bus.setPresent("main", runs);
    }

    std::optional<Value> stored(const std::string& key) {
        return database.committedValueForTesting(kSharedContainerSuiteName, key);
    }

    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    sim::FakeNotificationCenter& agentCenter = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
    sim::FakeNotificationCenter& mainCenter =
        bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);
    sim::FakeWorkspace workspace;
    sim::FakeAccessibilityPermission permission;
    sim::FakeAccessibility accessibility;
    sim::FakeInputMonitor input;
    sim::FakeHotKeys hotKeys;
    sim::FakePasteboard pasteboard;
    sim::FakeKeySynthesizer keys;
    sim::FakeScreens screens;
    sim::FakeSleeper sleeper;
    sim::FakePrimarySelection primary;
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> container = database.process()->openSuite(kSharedContainerSuiteName);
    bool noContainer = false;
    // A folder of this test's own: tests run in parallel, and one of them
    // fills its folder with a browser profile.
    std::filesystem::path browserRoot = ownTemporaryFolder() / "browsers";
    int terminations = 0;
    std::vector<std::string> toMain;
    std::unique_ptr<AppDelegate> agent;

    ~AgentTest() override {
        agent.reset();
        std::error_code ignored;
        std::filesystem::remove_all(browserRoot.parent_path(), ignored);
    }

private:
    static std::filesystem::path ownTemporaryFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "agent-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
        return pattern;
    }
};

TEST_F(AgentTest, FirstStartWritesDefaultsAndStartsTheDefaultDoubleCopy) {
    permission.trusted = true;
    ScopedOutputCaptureForTesting output;
    auto& app = start();

    for (const char* key : {"disabledQSReading", "disabledQSWriting", "disabledDbClReading", "disabledDbClWriting"}) {
        auto value = stored(key);
        ASSERT_TRUE(value && value->isDate()) << key;
        EXPECT_EQ(*value->asDate(), time.now()) << key;
    }
    EXPECT_EQ(stored("isDoubleClick"), Value(false));
    EXPECT_EQ(stored("doubleClickSource"), Value("reading_and_writing"));
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(true));
    EXPECT_NE(output.printed().find("🚀 getStateAccessibilityQS  true"), std::string::npos) << output.printed();

    EXPECT_EQ(app.hotkeyRegistration().hotkey(), "cmd+c+double");
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);
    EXPECT_FALSE(app.isExtensionInstalled());
    EXPECT_EQ(input.monitorCount(), 3u);  // press and release, and the PRIMARY count at a press
}

TEST_F(AgentTest, StoredShortcutTakesOverAtTheFirstReload) {
    container->setValue("hotkey", Value("cmd+shift+t"));
    container->synchronize();
    auto& app = start();
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);
    time.fastForwardBy(seconds(0.999));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::keyCombination);

    EXPECT_TRUE(hotKeys.pressAndRelease(carbonKeyCode(Key::t), kModifierCommand | kModifierShift));
    time.runUntilIdle();
    EXPECT_EQ(app.pipeline().shortcutsSeenForTesting(), 1);
}

TEST_F(AgentTest, GesturesReachThePipelineAfterTheSettleDelay) {
    auto& app = start();
    input.pressLeft({100, 100});
    input.releaseLeft({100, 100}, 1);
    input.pressLeft({100, 100}, 2);
    input.releaseLeft({100, 100}, 2);
    time.fastForwardBy(seconds(0.199));
    EXPECT_EQ(app.pipeline().gesturesSeenForTesting(), 0);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(app.pipeline().gesturesSeenForTesting(), 1);
}

TEST_F(AgentTest, RecordsThePrimarySelectionAtEachPress) {
    auto& app = start();
    EXPECT_FALSE(app.primaryChangeCountAtPress());
    primary.simulateSelection(kEditorPid, "old");
    input.pressLeft({10, 10});
    EXPECT_EQ(app.primaryChangeCountAtPress(), primary.changeCount());
    primary.simulateSelection(kEditorPid, "new");
    EXPECT_NE(app.primaryChangeCountAtPress(), primary.changeCount());
}

TEST_F(AgentTest, PermissionGrantedWhileRunningHidesThePermissionPageOnce) {
    permission.trusted = false;
    mainApplicationRuns(true);
    start();
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(false));

    permission.setTrustedAndNotify(true);
    time.fastForwardBy(seconds(0.099));
    EXPECT_TRUE(toMain.empty());
    time.fastForwardBy(seconds(0.001));
    time.runUntilIdle();
    EXPECT_EQ(toMain, std::vector<std::string>{"hideAccessibilityPageQS"});
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(true));

    // Opening the settings again does not double the observer.
    agentCenter.post({NotificationName::goToSystemPreferencesQS, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    toMain.clear();
    permission.setTrustedAndNotify(true);
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(toMain, std::vector<std::string>{"hideAccessibilityPageQS"});
}

TEST_F(AgentTest, GoToSystemPreferencesOpensTheSettingsAndSwitchesAccessibilityOnWithoutTyping) {
    start();
    int promptsBefore = permission.prompts;
    mainCenter.post({NotificationName::goToSystemPreferencesQS, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 1);
    EXPECT_EQ(permission.prompts, promptsBefore + 1);
    EXPECT_TRUE(keys.log.empty());
}

TEST_F(AgentTest, MainApplicationCommandsAreObservedOnlyWhenAddressedToTheAgent) {
    permission.trusted = false;
    start();
    container->setValue("stateAccessibilityQS", Value(true));
    container->synchronize();

    // Addressed to the helper: not the agent's business.
    mainCenter.post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::helper, std::nullopt});
    mainCenter.post({NotificationName::terminateApp, BundleIdentifier::helper, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(true));
    EXPECT_EQ(terminations, 0);

    mainCenter.post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::quickSearch, std::nullopt});
    mainCenter.post({NotificationName::terminateApp, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(false));
    EXPECT_EQ(terminations, 1);
}

TEST_F(AgentTest, ReplaceTextPastesIntoTheNamedApplicationWhenTrusted) {
    start();
    Dictionary request{{"text", Value("la casa")}, {"idApplication", Value("org.xfce.mousepad")},
                       {"nameApplication", Value("Mousepad")}};
    mainCenter.post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch, request});
    time.runUntilIdle();
    EXPECT_EQ(pasteboard.string(), "la casa");
    EXPECT_EQ(workspace.launchedNames, std::vector<std::string>{"Mousepad"});
    EXPECT_EQ(agent->popupContext().sourceBundleId, "org.xfce.mousepad");
    EXPECT_TRUE(keys.log.empty());
    time.fastForwardBy(seconds(0.1));
    ASSERT_EQ(keys.log.size(), 1u);
    EXPECT_EQ(keys.log[0].keyCode, carbonKeyCode(Key::v));
    EXPECT_EQ(keys.log[0].flags, static_cast<std::uint64_t>(kModifierControl));
}

TEST_F(AgentTest, ReplaceTextWithoutPermissionAsksTheMainApplicationToShowItsPage) {
    permission.trusted = false;
    mainApplicationRuns(true);
    auto& app = start();
    app.popupContext().sourceAppName = "Mousepad";
    EXPECT_FALSE(app.replaceText("hola"));
    time.fastForwardBy(seconds(0.2));
    EXPECT_EQ(toMain, (std::vector<std::string>{"showAccessibilityPageQS", "bringToFront"}));
    EXPECT_TRUE(keys.log.empty());
    EXPECT_TRUE(workspace.launchedNames.empty());
}

TEST_F(AgentTest, IncompleteReplaceRequestsAndUnknownSourcesPasteNothing) {
    auto& app = start();
    // No nameApplication, and a wrongly typed one.
    mainCenter.post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch,
                     Dictionary{{"text", Value("x")}, {"idApplication", Value("a")}}});
    mainCenter.post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch,
                     Dictionary{{"text", Value("x")}, {"idApplication", Value("a")}, {"nameApplication", Value(3)}}});
    time.fastForwardBy(seconds(1));
    EXPECT_FALSE(pasteboard.string());
    // Before any trigger there is no source to paste into.
    EXPECT_FALSE(app.replaceText("x"));
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(keys.log.empty());
}

TEST_F(AgentTest, PendingCommandWaitsForTheMainApplicationsLaunch) {
    mainApplicationRuns(false);
    auto& app = start();
    app.postToMainApp(NotificationName::openAndTranslateInMainApp);
    time.runUntilIdle();
    EXPECT_EQ(workspace.launchedPaths, std::vector<std::string>{"/opt/tralivo/bin/tralivo"});
    EXPECT_TRUE(toMain.empty());

    mainApplicationRuns(true);
    mainCenter.post({NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::quickSearch, std::nullopt});
    time.fastForwardBy(seconds(0.2));
    EXPECT_EQ(toMain, (std::vector<std::string>{"openAndTranslateInMainApp", "bringToFront"}));
}

TEST_F(AgentTest, RunsWithoutASettingsStore) {
    noContainer = true;
    auto& app = start();
    EXPECT_EQ(app.settings(), nullptr);
    time.fastForwardBy(seconds(2));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);  // the default shortcut
    mainCenter.post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::quickSearch, std::nullopt});
    // A later command still has its effect: the one before did not stop the agent.
    mainCenter.post({NotificationName::goToSystemPreferencesQS, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 1);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(stored("stateAccessibilityQS"), std::nullopt);  // nothing written behind its back
}

TEST_F(AgentTest, ExtensionIsCheckedAtStartAndEveryHour) {
    auto profile = browserRoot / "google-chrome";
    auto& app = start();
    EXPECT_FALSE(app.isExtensionInstalled());

    std::filesystem::create_directories(profile / "Default");
    std::ofstream(profile / "Local State") << R"({"profile":{"last_used":"Default"}})";
    std::ofstream(profile / "Default" / "Secure Preferences")
        << R"({"extensions":{"settings":{"kembcdlbgbcnnchcnbdhbmbhbejnedjf":{"state":1}}}})";
    time.fastForwardBy(seconds(3599));
    EXPECT_FALSE(app.isExtensionInstalled());
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(app.isExtensionInstalled());
}

}  // namespace
}  // namespace tralivo

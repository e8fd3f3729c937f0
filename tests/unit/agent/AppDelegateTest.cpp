/*
 * Drives one AppDelegate agent on a simulated desktop in which the clock, runners, notification
 * bus, workspace, accessibility tree, input, hotkeys, pasteboard and settings database are all
 * fakes owned by the AgentTest fixture. Each test sets up the fakes, calls start() to build and
 * launch the agent, then advances virtual time and checks what the agent stored in the shared
 * suite, posted to the main application's process, pasted, typed or showed. Delays are pinned by
 * stepping time to just short of a mark and then across it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Tralivo_Quick_Search/AppDelegate.h"
#include "base/Log.h"
#include "common/hotkey/Key.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/sim/FakeAccessibility.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHotKeys.h"
#include "platform/sim/FakeIconWindow.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"
#include "tests/support/FakePopupPresenter.h"

namespace tralivo {
namespace {

// One process id ties together the workspace application, the accessibility window and the
// simulated selections, so the agent can match a trigger to its source application.
constexpr int kEditorPid = 4242;

// One agent on the simulated desktop, with a main application process on the
// same bus whose posts and receptions the tests look at.
class AgentTest : public ::testing::Test {
protected:
    // Runs before start(): the editor is registered and made frontmost so a trigger has a source,
    // and the main process observes four names addressed to it, appending each delivered name to
    // toMain in arrival order.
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

    // The AgentDesktop is built from the fakes at call time, so a test sets permission,
    // noContainer or stored values before calling start. With noContainer set, a null store is
    // passed. The last callback counts the agent's termination requests.
    AppDelegate& start() {
        AgentDesktop desktop{time.mainRunner(), time.backgroundRunner(), time.clock(), agentCenter, workspace, nullptr,
                             permission, accessibility, input, hotKeys, pasteboard, keys, screens, sleeper, &primary,
                             noContainer ? nullptr : container, browserRoot, [this] { ++terminations; }};
        desktop.iconWindows = &icons;
        desktop.popup = &popup;
        agent = std::make_unique<AppDelegate>(desktop);
        // Launch runs before start returns, so each test sees the agent after its start-up writes
        // and registrations.
        agent->applicationDidFinishLaunching();
        return *agent;
    }

    // The main application's process, as the agent's workspace sees it.
    void mainApplicationRuns(bool runs) {
        // The workspace flag and the bus presence are set together, so the agent's view of whether
        // the main application runs agrees with whether posts actually reach mainCenter.
        workspace.setSuiteApplicationRunning(BundleIdentifier::mainApp, runs);
        bus.setPresent("main", runs);
    }

    std::optional<Value> stored(const std::string& key) {
        // Reads the committed state of the shared suite, not the agent's in-memory view: only
        // synchronized values show, and nullopt means the key was never written.
        return database.committedValueForTesting(kSharedContainerSuiteName, key);
    }

    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    // The agent's center runs on the main runner, the same one handed to the agent; the main
    // process gets a runner of its own, so its observers run only when virtual time is advanced.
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
    sim::FakeIconWindowFactory icons;
    FakePopupPresenter popup;
    sim::FakeSettingsDatabase database;
    // Tests write here and synchronize to stand for values stored by another process before or
    // during the agent's run.
    std::shared_ptr<SettingsStore> container = database.process()->openSuite(kSharedContainerSuiteName);
    bool noContainer = false;
    // A folder of this test's own: tests run in parallel, and one of them
    // fills its folder with a browser profile.
    std::filesystem::path browserRoot = ownTemporaryFolder() / "browsers";
    int terminations = 0;
    std::vector<std::string> toMain;
    std::unique_ptr<AppDelegate> agent;

    ~AgentTest() override {
        // The agent goes first, so none of its timers or observers can reach fakes or files while
        // they are torn down; the error_code keeps removal failures from throwing in a destructor.
        agent.reset();
        std::error_code ignored;
        std::filesystem::remove_all(browserRoot.parent_path(), ignored);
    }

private:
    static std::filesystem::path ownTemporaryFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "agent-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place in pattern's buffer, so the returned path
        // names the folder it made; on failure the test is marked failed and the unchanged pattern
        // is returned.
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
        return pattern;
    }
};

TEST_F(AgentTest, FirstStartWritesDefaultsAndStartsTheDefaultDoubleCopy) {
    permission.trusted = true;
    // The capture must exist before start, since the permission state is printed during launch.
    ScopedOutputCaptureForTesting output;
    auto& app = start();

    // Each of the four switches is expected as a date equal to the virtual now, since no time has
    // passed since start.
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
    // The trusted first start is expected to install exactly three input monitors.
    EXPECT_EQ(input.monitorCount(), 3u);  // press and release, and the PRIMARY count at a press
}

TEST_F(AgentTest, StoredShortcutTakesOverAtTheFirstReload) {
    // Stored before start, yet the agent keeps the default double copy until its first reload.
    container->setValue("hotkey", Value("cmd+shift+t"));
    container->synchronize();
    auto& app = start();
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);
    // Stepping 0.999 s and then 0.001 s brackets the reload: the stored shortcut takes over
    // exactly at one second, not before.
    time.fastForwardBy(seconds(0.999));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::keyCombination);

    // Nothing is selected: the shortcut opens the main application empty.
    mainApplicationRuns(true);
    EXPECT_TRUE(hotKeys.pressAndRelease(carbonKeyCode(Key::t), kModifierCommand | kModifierShift));
    time.runUntilIdle();
    // With nothing selected, the only post expected is the plain open command, with no
    // bringToFront after it.
    EXPECT_EQ(toMain, std::vector<std::string>{"openAndTranslateInMainApp"});
}

TEST_F(AgentTest, DoubleClickOnAWordShowsTheIconBesideItAndAClickOnItOpensThePopup) {
    // The editor's window spans global y 300…700, its text area y 350…650.
    auto window = accessibility.addWindow(kEditorPid, {{100, 100}, {600, 400}}, "notes.txt - Mousepad");
    accessibility.setFocusedApplication(kEditorPid);
    accessibility.setFocusedWindow(window);
    auto text = window->addChild(ax::kRoleTextArea);
    text->setFrame({{120, 150}, {500, 300}});
    text->setText("Quiet rivers carry ancient stones.", "rivers");
    auto& app = start();
    // The agent is expected to ignore a double click on a text area until the switches it stamped
    // at start are in the past.
    time.fastForwardBy(seconds(1));  // the switches written at start lie in the past now

    // Press, release with count 1, press and release with count 2 form one double click at a point
    // inside the text area.
    input.pressLeft({200, 600});
    input.releaseLeft({200, 600}, 1);
    input.pressLeft({200, 600}, 2);
    input.releaseLeft({200, 600}, 2);
    // The icon waits after the second release: absent at 0.2 s, shown by 0.22 s.
    time.fastForwardBy(seconds(0.2));
    EXPECT_EQ(icons.shown(), nullptr);
    time.fastForwardBy(seconds(0.02));
    ASSERT_NE(icons.shown(), nullptr);
    // The context is filled from the focused text area: its selection becomes text and its full
    // string the sentence.
    EXPECT_EQ(app.popupContext().text, "rivers");
    EXPECT_EQ(app.popupContext().sentence, "Quiet rivers carry ancient stones.");
    EXPECT_FALSE(app.popupContext().isReadingMode);
    EXPECT_EQ(app.popupContext().windowTitle, "notes.txt - Mousepad");

    // A press on the icon itself is the icon's own, not a click elsewhere.
    Point onIcon{icons.shown()->origin->x + 20, icons.shown()->origin->y + 35};
    input.pressLeft(onIcon);
    input.releaseLeft(onIcon);
    icons.shown()->click(IconButton::tralivo);
    // The popup opens 0.02 s after the button click, with the translation screen, and the icon
    // window is closed.
    time.fastForwardBy(seconds(0.02));
    ASSERT_EQ(popup.openings.size(), 1u);
    EXPECT_EQ(popup.openings[0].context.text, "rivers");
    EXPECT_EQ(popup.openings[0].screen, PopupScreen::translation);
    EXPECT_TRUE(icons.last()->isClosed);
}

TEST_F(AgentTest, RecordsThePrimarySelectionAtEachPress) {
    auto& app = start();
    // Empty until the first press, since nothing has been recorded yet.
    EXPECT_FALSE(app.primaryChangeCountAtPress());
    primary.simulateSelection(kEditorPid, "old");
    input.pressLeft({10, 10});
    EXPECT_EQ(app.primaryChangeCountAtPress(), primary.changeCount());
    primary.simulateSelection(kEditorPid, "new");
    // The recorded count stays that of the press, so a later selection change makes it differ from
    // the current count.
    EXPECT_NE(app.primaryChangeCountAtPress(), primary.changeCount());
}

TEST_F(AgentTest, PermissionGrantedWhileRunningHidesThePermissionPageOnce) {
    // Starting untrusted stores false, so the later change to true shows the grant was handled.
    permission.trusted = false;
    mainApplicationRuns(true);
    start();
    EXPECT_EQ(stored("stateAccessibilityQS"), Value(false));

    permission.setTrustedAndNotify(true);
    // Nothing is posted within 0.099 s of the grant; at 0.1 s the hide command goes out, and
    // runUntilIdle lets the main runner deliver it.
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
    // Counted relative to the value after start, since launch may already have prompted.
    int promptsBefore = permission.prompts;
    mainCenter.post({NotificationName::goToSystemPreferencesQS, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 1);
    EXPECT_EQ(permission.prompts, promptsBefore + 1);
    // An empty key log shows the switch comes from a prompt, with no synthesized keys.
    EXPECT_TRUE(keys.log.empty());
}

TEST_F(AgentTest, MainApplicationCommandsAreObservedOnlyWhenAddressedToTheAgent) {
    permission.trusted = false;
    start();
    // Written after start, so a stored false below can only come from the agent answering the
    // request.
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
    // A complete request carries text, idApplication and nameApplication, all strings.
    Dictionary request{{"text", Value("la casa")}, {"idApplication", Value("org.xfce.mousepad")},
                       {"nameApplication", Value("Mousepad")}};
    mainCenter.post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch, request});
    // After delivery the text is on the pasteboard, the application is launched by name, and its
    // id becomes the context's source.
    time.runUntilIdle();
    EXPECT_EQ(pasteboard.string(), "la casa");
    EXPECT_EQ(workspace.launchedNames, std::vector<std::string>{"Mousepad"});
    EXPECT_EQ(agent->popupContext().sourceBundleId, "org.xfce.mousepad");
    EXPECT_TRUE(keys.log.empty());
    // The paste keystroke waits 0.1 s after the launch: one v press with only the control
    // modifier.
    time.fastForwardBy(seconds(0.1));
    ASSERT_EQ(keys.log.size(), 1u);
    EXPECT_EQ(keys.log[0].keyCode, carbonKeyCode(Key::v));
    EXPECT_EQ(keys.log[0].flags, static_cast<std::uint64_t>(kModifierControl));
}

TEST_F(AgentTest, ReplaceTextWithoutPermissionAsksTheMainApplicationToShowItsPage) {
    permission.trusted = false;
    mainApplicationRuns(true);
    auto& app = start();
    // A source name is set directly, so the refusal below comes from the missing permission alone.
    app.popupContext().sourceAppName = "Mousepad";
    EXPECT_FALSE(app.replaceText("hola"));
    time.fastForwardBy(seconds(0.2));
    // The main application is asked to show its permission page and then to come to the front;
    // nothing is launched or typed.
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
    // The main application is not running, so the command is held and the executable beside the
    // agent's own path is launched; nothing reaches the main process yet.
    EXPECT_EQ(workspace.launchedPaths, std::vector<std::string>{"/opt/tralivo/bin/tralivo"});
    EXPECT_TRUE(toMain.empty());

    mainApplicationRuns(true);
    // Once the launch is announced, the held command is posted, followed by bringToFront.
    mainCenter.post({NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::quickSearch, std::nullopt});
    time.fastForwardBy(seconds(0.2));
    EXPECT_EQ(toMain, (std::vector<std::string>{"openAndTranslateInMainApp", "bringToFront"}));
}

TEST_F(AgentTest, RunsWithoutASettingsStore) {
    noContainer = true;
    permission.trusted = true;
    ScopedOutputCaptureForTesting output;
    auto& app = start();
    // A null store leaves settings() empty, and the agent runs on defaults.
    EXPECT_EQ(app.settings(), nullptr);
    // Two seconds passes the reload mark, and the default shortcut stays.
    time.fastForwardBy(seconds(2));
    EXPECT_EQ(app.hotkey().state(), Hotkey::State::doubleCopy);  // the default shortcut
    // The permission state is still told, at start and when asked.
    EXPECT_EQ(output.printed().find("🚀 getStateAccessibilityQS  true\n"), 0u) << output.printed();
    output.clear();
    // Answered from the live permission, not a stored value, so the asked state reads false.
    permission.trusted = false;
    mainCenter.post({NotificationName::getStateAccessibilityQSFromMainApp, BundleIdentifier::quickSearch, std::nullopt});
    // A later command still has its effect: the one before did not stop the agent.
    mainCenter.post({NotificationName::goToSystemPreferencesQS, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_NE(output.printed().find("🚀 getStateAccessibilityQS  false\n"), std::string::npos) << output.printed();
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 1);
    EXPECT_EQ(terminations, 0);
    // Nothing was written to the shared suite.
    EXPECT_EQ(stored("stateAccessibilityQS"), std::nullopt);  // nothing written behind its back
}

TEST_F(AgentTest, ExtensionIsCheckedAtStartAndEveryHour) {
    // The files are written after start, so the start-time check sees an empty folder.
    auto profile = browserRoot / "google-chrome";
    auto& app = start();
    EXPECT_FALSE(app.isExtensionInstalled());

    std::filesystem::create_directories(profile / "Default");
    std::ofstream(profile / "Local State") << R"({"profile":{"last_used":"Default"}})";
    std::ofstream(profile / "Default" / "Secure Preferences")
        << R"({"extensions":{"settings":{"kembcdlbgbcnnchcnbdhbmbhbejnedjf":{"state":1}}}})";
    // The recheck is hourly: still false at 3599 s, true at 3600 s.
    time.fastForwardBy(seconds(3599));
    EXPECT_FALSE(app.isExtensionInstalled());
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(app.isExtensionInstalled());
}

TEST_F(AgentTest, DestroyedAgentLeavesNoObserverTimerOrShortcutBehind) {
    permission.trusted = true;
    start();
    // After the reload mark has passed, so anything registered then is covered as well.
    time.fastForwardBy(seconds(1));
    ASSERT_GT(agentCenter.observerCount(), 0u);
    agent.reset();
    EXPECT_EQ(agentCenter.observerCount(), 0u);
    EXPECT_EQ(time.pendingCount(), 0u);
    EXPECT_TRUE(hotKeys.registrations().empty());
    // A command after destruction must not reach any leftover observer, so terminations stay at
    // zero.
    mainCenter.post({NotificationName::terminateApp, BundleIdentifier::quickSearch, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(terminations, 0);
}

}  // namespace
}  // namespace tralivo

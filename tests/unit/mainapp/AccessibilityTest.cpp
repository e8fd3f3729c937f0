/*
 * Drives accessibility permission through the page's commands on the simulated desktop. The
 * program's own permission is asked for with getStateAccessibility and goToSystemPreferences. The
 * agent's permission is asked for with the QS commands, which go over the bus to the agent, and
 * the agent's answers come back as notifications that become page scripts.
 */
#include "tests/unit/mainapp/MainAppFixture.h"

#include "common/notifications/NotificationNames.h"

namespace tralivo::testing {
namespace {

TEST_F(MainAppTest, OwnPermissionFlow) {
    permission.trusted = false;
    start();
    command("getStateAccessibility", std::nullopt, "a");
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['a']('false')"});

    // Twice to the settings: the bus is switched on, the desktop's settings
    // open, and each time one more watcher waits for the change.
    scripts().clear();
    command("goToSystemPreferences");
    command("goToSystemPreferences");
    EXPECT_EQ(permission.prompts, 2);
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 2);

    permission.setTrustedAndNotify(true);
    // A granted permission reaches the page only after 100 ms: at 99 ms nothing has run, and one
    // more millisecond releases one hide call per earlier settings request.
    time.fastForwardBy(seconds(0.099));
    EXPECT_TRUE(scripts().empty());
    time.fastForwardBy(seconds(0.001));
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>(2, "tralivoHideAccessibilityPage()"));

    // Withdrawn: the page is not told; only its next question shows it.
    scripts().clear();
    permission.setTrustedAndNotify(false);
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(scripts().empty());
}

TEST_F(MainAppTest, AgentPermissionFlow) {
    start();
    window.appear();
    // Nothing stored yet counts as granted.
    command("getStateAccessibilityQS");
    // The first question, with nothing stored, answered true; this stored false is what the second
    // one reports, and the agent is also asked for its current state.
    container->setValue(rawValue(SharedSettingsKey::stateAccessibilityQS), Value(false));
    bus.clearPosted();
    command("getStateAccessibilityQS");
    EXPECT_EQ(scripts(), (std::vector<std::string>{"window['stateAccessibilityQS']('true')",
                                                   "window['stateAccessibilityQS']('false')"}));
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch),
              std::vector<std::string>{NotificationName::getStateAccessibilityQSFromMainApp});

    scripts().clear();
    command("goToSystemPreferencesQS");
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch).back(), NotificationName::goToSystemPreferencesQS);
    fromAgent(NotificationName::showAccessibilityPageQS);
    fromAgent(NotificationName::hideAccessibilityPageQS);
    fromAgent(NotificationName::stateAccessibilityQSToMainApp);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"tralivoShowAccessibilityPage()", "tralivoHideAccessibilityPageQS()",
                                                   "window['stateAccessibilityQS']('false')"}));
}

// Until the window has appeared, the QS question gets neither an answer nor a message to the
// agent.
TEST_F(MainAppTest, AgentIsNotAskedWhileTheWindowIsHidden) {
    start();
    bus.clearPosted();
    command("getStateAccessibilityQS");
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(bus.posted().empty());
}

}  // namespace
}  // namespace tralivo::testing

#include "tests/unit/mainapp/MainAppFixture.h"

#include "common/notifications/NotificationNames.h"

namespace tralivo::testing {
namespace {

class EntryPointsTest : public MainAppTest {
protected:
    EntryPointsTest() { workspace.addApplication(firefox); }

    // The user worked in Firefox, then the request came.
    void fromFirefox() {
        activations.activate(firefox);
        time.runUntilIdle();
    }

    RunningApplication firefox = application(10, {"firefox"}, "Firefox");
};

TEST_F(EntryPointsTest, TranslateCallsFromEachEntryPoint) {
    start();
    // The translate call normalises quotes; without a replacement target the
    // third argument is false.
    controller->tralivoTranslate("Don\xE2\x80\x99t \xC2\xABstop\xC2\xBB", "en");
    time.runUntilIdle();
    // The program's "translate selection" action.
    controller->translateFromService("a`b ${c}");
    time.runUntilIdle();
    // The agent's custom shortcut, after the user worked in Firefox: the page
    // may replace the text there.
    fromFirefox();
    fromAgent(NotificationName::translateFromCustomShortcut, Dictionary{{"text", Value("\xE2\x80\x9Chello\xE2\x80\x9D")}});
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             "tralivoTranslate(`Don't \"stop\"`, ``, `false`, `en`)",
                             "tralivoTranslate(`a\\`b \\${c}`, ``, `false`, ``)",
                             "tralivoTranslate(`\"hello\"`, ``, `true`, ``)",
                         }));
    EXPECT_EQ(window.broughtToFront, 3);
}

// A start by "tralivo --translate" or by a sign-in address asks before the
// page has loaded: the calls wait for it, behind its configuration, and a
// page loading again after its process ended holds them the same way.
TEST_F(EntryPointsTest, CallsMadeWhileThePageLoadsReachItOnceLoaded) {
    controller = std::make_unique<ViewController>(environment());
    controller->viewDidLoad();
    controller->translateFromService("house");
    controller->openURLs({"tralivo://auth?RefreshToken=tok&state=3"});
    time.runUntilIdle();
    EXPECT_TRUE(scripts().empty());

    page().finishLoad();
    time.runUntilIdle();
    ASSERT_EQ(scripts().size(), 3u);
    EXPECT_TRUE(scripts()[0].starts_with("tralivoConfigure(`")) << scripts()[0];
    EXPECT_EQ(scripts()[1], "tralivoTranslate(`house`, ``, `false`, ``)");
    EXPECT_EQ(scripts()[2], "tralivoAuth(`tok`, `3`)");

    scripts().clear();
    page().terminateWebProcess();
    controller->translateFromService("stone");
    time.runUntilIdle();
    EXPECT_TRUE(scripts().empty());
    page().finishLoad();
    time.runUntilIdle();
    ASSERT_EQ(scripts().size(), 2u);
    EXPECT_EQ(scripts()[1], "tralivoTranslate(`stone`, ``, `false`, ``)");
}

TEST_F(EntryPointsTest, EmptyTextsShowTheWindowInstead) {
    start();
    controller->translateFromService("");
    fromAgent(NotificationName::translateFromCustomShortcut, Dictionary{{"text", Value("")}});
    fromAgent(NotificationName::translateFromCustomShortcut, Dictionary{{"text", Value(4)}});
    fromAgent(NotificationName::openAndTranslateInMainApp);
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>(4, "tralivoActivate()"));
    EXPECT_EQ(window.broughtToFront, 4);
    // A shortcut without any payload does nothing at all.
    fromAgent(NotificationName::translateFromCustomShortcut);
    EXPECT_EQ(scripts().size(), 4u);
}

TEST_F(EntryPointsTest, ShowMoreCallsFromTheAgentAndTheHelper) {
    start();
    fromFirefox();
    fromAgent(NotificationName::openAndTranslateInMainApp,
              Dictionary{{"text", Value("\xE2\x80\x98quoted\xE2\x80\x99")},
                         {"lang", Value("en")},
                         {"target", Value("fr")},
                         {"tab", Value("1")},
                         {"isFromIcon", Value("true")},
                         {"replace", Value("true")},
                         {"qsRephrase", Value(3)}});
    EXPECT_EQ(controller->applicationIDForReplaceForTesting(), "org.mozilla.firefox");
    // The helper's Writer item with an empty clipboard, then its Translate
    // item with text on the clipboard.
    agentCenter.post(Notification{NotificationName::writerFromHelper, BundleIdentifier::mainApp, std::nullopt});
    time.runUntilIdle();
    pasteboard.simulateCopyByOtherApplication("Quiet rivers");
    agentCenter.post(Notification{NotificationName::translateFromHelper, BundleIdentifier::mainApp, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             "tralivoShowMoreInApp(`1`, `'quoted'`, ``, `true`, `en`, `fr`, `true`, ``)",
                             "tralivoShowMoreInApp(`2`, ``, ``, `false`, ``, ``, `false`, ``)",
                             "tralivoShowMoreInApp(`1`, `Quiet rivers`, ``, `false`, ``, ``, `false`, ``)",
                         }));
}

TEST_F(EntryPointsTest, TheLastActiveApplicationIgnoresTheSuitesOwnWindows) {
    start();
    fromFirefox();
    activations.activate(application(20, {BundleIdentifier::quickSearch}, "Tralivo Quick Search"));
    activations.activate(application(21, {BundleIdentifier::mainApp}, "Tralivo"));
    EXPECT_EQ(controller->lastActiveApplicationIdForTesting(), "org.mozilla.firefox");
    // An application with no row of the table is known by its own identity.
    activations.activate(application(22, {"org.gnome.Calculator", "gnome-calculator"}, "Calculator"));
    EXPECT_EQ(controller->lastActiveApplicationIdForTesting(), "org.gnome.Calculator");
}

TEST_F(EntryPointsTest, ReplacementGoesBackThroughTheAgent) {
    start();
    window.appear();
    fromFirefox();
    fromAgent(NotificationName::openAndTranslateInMainApp, Dictionary{{"text", Value("Hallo")}});
    scripts().clear();
    bus.clearPosted();

    command("replaceText", Value("Bonjour"), "done");
    EXPECT_EQ(workspace.activatedPids, std::vector<int>{10});
    EXPECT_EQ(shared(SharedSettingsKey::sharedMessageKey), Value("true"));
    // The agent is asked for its permission state first, then told to paste.
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch),
              (std::vector<std::string>{NotificationName::getStateAccessibilityQSFromMainApp,
                                        NotificationName::mainApplicationReplaceText}));
    EXPECT_EQ(bus.posted().back().notification.userInfo,
              (Dictionary{{"text", Value("Bonjour")},
                          {"idApplication", Value("org.mozilla.firefox")},
                          {"nameApplication", Value("Firefox")}}));
    EXPECT_EQ(scripts(), (std::vector<std::string>{"done()", "window['stateAccessibilityQS']('true')"}));
    EXPECT_FALSE(controller->applicationIDForReplaceForTesting());

    // Without a target nothing goes out and the callback stays silent.
    scripts().clear();
    command("replaceText", Value("Again"), "done");
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['stateAccessibilityQS']('true')"});
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch).back(), NotificationName::getStateAccessibilityQSFromMainApp);
}

TEST_F(EntryPointsTest, ReplacementIntoAnApplicationThatQuitPostsNothing) {
    start();
    fromFirefox();
    fromAgent(NotificationName::openAndTranslateInMainApp, Dictionary{{"text", Value("Hallo")}});
    workspace.removeApplication(10);
    scripts().clear();
    bus.clearPosted();
    ScopedOutputCaptureForTesting output;
    command("replaceText", Value("Bonjour"), "done");
    // Only the question to the agent goes out: no paste, no callback.
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch),
              std::vector<std::string>{NotificationName::getStateAccessibilityQSFromMainApp});
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['stateAccessibilityQS']('true')"});
    EXPECT_FALSE(controller->applicationIDForReplaceForTesting());
    EXPECT_NE(output.logged().find("org.mozilla.firefox не найдено или не запущено."), std::string::npos);
}

TEST_F(EntryPointsTest, ReplacementCallbackMustBeAName) {
    start();
    fromFirefox();
    fromAgent(NotificationName::openAndTranslateInMainApp, Dictionary{{"text", Value("Hallo")}});
    scripts().clear();
    command("replaceText", Value("Bonjour"), "alert(1)//");
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch).back(), NotificationName::mainApplicationReplaceText);
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['stateAccessibilityQS']('true')"});
}

TEST_F(EntryPointsTest, ModeSwitchAndFront) {
    start();
    for (int mode : {0, 1, 5, 6}) controller->switchMode(mode);
    time.runUntilIdle();
    EXPECT_EQ(scripts(), (std::vector<std::string>{"switchMode(`1`)", "switchMode(`5`)"}));

    command("bringToFront");
    fromAgent(NotificationName::bringToFront);
    controller->localNotifications().post({NotificationName::bringToFront, std::nullopt, std::nullopt});
    time.runUntilIdle();
    EXPECT_EQ(window.broughtToFront, 3);
}

TEST_F(EntryPointsTest, WordOfTheWeek) {
    start();
    command("wowNotification", Value(Dictionary{{"word", Value("")}, {"title", Value("Word of the week")}}));
    EXPECT_TRUE(notifications.delivered.empty());

    Dictionary wow{{"word", Value("Fernweh")},
                   {"title", Value("Word of the week")},
                   {"message", Value("A longing for far places")},
                   {"lang", Value("de")},
                   {"langName", Value("German")}};
    command("wowNotification", Value(wow));
    ASSERT_EQ(notifications.delivered.size(), 1u);
    const auto& shown = notifications.delivered[0];
    EXPECT_EQ(shown.title, "Fernweh");
    EXPECT_EQ(shown.subtitle, "Word of the week (German)");
    EXPECT_EQ(shown.actionButtonTitle, "More");
    EXPECT_EQ(shown.otherButtonTitle, "Display");
    ASSERT_EQ(shown.additionalActions.size(), 2u);
    EXPECT_EQ(shown.additionalActions[0].identifier, "PREFERENCES");
    EXPECT_EQ(shown.additionalActions[1].identifier, "CLOSE");

    // Dismissing it translates the word and leaves the notification to the desktop.
    notifications.respond({UserNotificationResponse::Kind::dismissed, ""});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"tralivoTranslate(`Fernweh`, ``, `false`, `de`)"});
    EXPECT_EQ(notifications.removals, 0);

    // "Update your preferences" opens the settings; the word stays for later.
    scripts().clear();
    command("wowNotification", Value(wow));
    notifications.respond({UserNotificationResponse::Kind::additionalAction, "PREFERENCES"});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"tralivoParameters()"});
    EXPECT_EQ(notifications.removals, 1);

    // A click on the contents translates; the word is used once only.
    scripts().clear();
    command("wowNotification", Value(wow));
    notifications.respond({UserNotificationResponse::Kind::contentsClicked, ""});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"tralivoTranslate(`Fernweh`, ``, `false`, `de`)"});
    EXPECT_EQ(notifications.removals, 2);
}

}  // namespace
}  // namespace tralivo::testing

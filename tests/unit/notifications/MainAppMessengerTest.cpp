/*
 * Tests MainAppMessenger, which relays commands from the quick-search agent to the main
 * application over a simulated notification bus driven by virtual time. The fixture connects an
 * "agent" process and a "main" process, each on its own runner. FakeWorkspace reports the main
 * application as running only while "main" is present on the bus. A running application gets the
 * command at once, then bringToFront and an activation 0.1 s later. A stopped one is launched by
 * path, falling back to a launch by name, and receives only the latest command after it posts
 * mainApplicationHasBeenLaunched. Calls from other threads hop to the main runner, and pending
 * work dies with the messenger.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/notifications/NotificationNames.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

// A workspace whose running suite programs are the processes present on the
// simulated bus; launches and activations are recorded, and a launch by path
// succeeds only when the test says so.
class FakeWorkspace final : public Workspace {
public:
    FakeWorkspace(sim::FakeNotificationBus& bus, TaskRunner& mainRunner) : bus_(bus), mainRunner_(mainRunner) {}

    // The main application is listed with the fixed pid 4242 only while the bus has it present;
    // the tests expect that pid in activated.
    std::vector<RunningApplication> runningApplications() override {
        std::vector<RunningApplication> apps;
        if (bus_.isSuiteApplicationRunning(BundleIdentifier::mainApp))
            apps.push_back({4242, {BundleIdentifier::mainApp, "tralivo"}, "Tralivo", "/opt/tralivo/bin/tralivo"});
        return apps;
    }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    bool isSuiteApplicationRunning(const std::string& id) override { return bus_.isSuiteApplicationRunning(id); }
    // launchedOffMain stays true once any launch runs off the main runner. The test-set return
    // value decides whether the messenger falls back to a launch by name.
    bool launchApplicationAtPath(const std::string& path) override {
        launches.push_back("path:" + path);
        launchedOffMain |= !mainRunner_.runsTasksOnCurrentThread();
        return launchByPathSucceeds;
    }
    bool launchApplicationNamed(const std::string& name) override {
        launches.push_back("name:" + name);
        return true;
    }
    bool activateApplication(int pid) override {
        activated.push_back(pid);
        return true;
    }
    bool openURL(const std::string&) override { return false; }
    bool openAccessibilitySettings() override { return false; }
    // The launches the tests expect use /opt/tralivo/bin/tralivo, the same directory as this path.
    std::string ownExecutablePath() override { return "/opt/tralivo/bin/tralivo-quick-search"; }

    bool launchByPathSucceeds = true;
    std::vector<std::string> launches;
    std::vector<int> activated;
    bool launchedOffMain = false;

private:
    sim::FakeNotificationBus& bus_;
    TaskRunner& mainRunner_;
};

// The delivery time is kept so the tests can measure the 0.1 s gap before bringToFront.
struct Received {
    std::string name;
    std::optional<Dictionary> userInfo;
    Date at;
};

class MainAppMessengerTest : public ::testing::Test {
protected:
    // The messenger subscribes to launch announcements addressed to the agent. "main" starts
    // absent, so each test begins with the main application stopped unless it says otherwise. The
    // observers record the three commands addressed to the main application.
    MainAppMessengerTest() {
        messenger.observeMainApplicationLaunch(BundleIdentifier::quickSearch);
        bus.setPresent("main", false);
        for (const char* name : {NotificationName::openAndTranslateInMainApp, NotificationName::goToParameters,
                                 NotificationName::bringToFront}) {
            mainCenter.addObserver(name, BundleIdentifier::mainApp, [this](const Notification& n) {
                mainReceived.push_back({n.name, n.userInfo, time.now()});
            });
        }
    }

    // The main application starts and, once its page has loaded, announces it.
    void mainApplicationStarts() {
        // Presence is set before the announcement, because an announcement handled while the
        // workspace does not yet list the program keeps the command pending (see the test below).
        bus.setPresent("main", true);
        mainCenter.post({NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::quickSearch, {}});
    }

    std::vector<std::string> mainReceivedNames() const {
        std::vector<std::string> names;
        for (auto& r : mainReceived) names.push_back(r.name);
        return names;
    }

    // Members initialize in declaration order, and the later ones hold references to the earlier
    // ones: the clock, then the bus, then the two centers, then the workspace and the messenger.
    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    NotificationCenter& agentCenter = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
    // "main" gets its own runner, so its deliveries run there and not on the agent's main runner.
    NotificationCenter& mainCenter = bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);
    FakeWorkspace workspace{bus, time.mainRunner()};
    MainAppMessenger messenger{agentCenter, workspace, time.mainRunner()};
    std::vector<Received> mainReceived;
};

TEST_F(MainAppMessengerTest, RunningMainApplicationGetsTheCommandAtOnceAndBringToFrontAfterOneTenth) {
    bus.setPresent("main", true);
    Dictionary data{{"text", "hello"}, {"isFromIcon", "true"}};
    Date sent = time.now();
    messenger.postToMainApp(NotificationName::openAndTranslateInMainApp, data);

    // runUntilIdle runs ready tasks without moving the clock, so only the command itself has
    // arrived; the delayed bringToFront is still waiting.
    time.runUntilIdle();
    ASSERT_EQ(mainReceivedNames(), std::vector<std::string>{"openAndTranslateInMainApp"});
    EXPECT_EQ(mainReceived[0].userInfo, data);

    // At 0.099 s neither bringToFront nor the activation has happened. The next 0.001 s reaches
    // the 0.1 s delay exactly.
    time.fastForwardBy(seconds(0.099));
    EXPECT_EQ(mainReceived.size(), 1u);
    EXPECT_TRUE(workspace.activated.empty());

    time.fastForwardBy(seconds(0.001));
    ASSERT_EQ(mainReceivedNames(), (std::vector<std::string>{"openAndTranslateInMainApp", "bringToFront"}));
    EXPECT_EQ(mainReceived[1].userInfo, std::nullopt);
    EXPECT_NEAR(mainReceived[1].at.secondsSince1970 - sent.secondsSince1970, 0.1, 1e-6);
    EXPECT_EQ(workspace.activated, std::vector<int>{4242});
    EXPECT_TRUE(workspace.launches.empty());
    // Nothing is pending for a running application, so the start-translation flag stays false.
    EXPECT_FALSE(messenger.isNeedStartTranslation());
}

TEST_F(MainAppMessengerTest, StoppedMainApplicationIsLaunchedAndGetsOnlyTheLatestCommandOnceItAnnouncesItself) {
    messenger.postToMainApp(NotificationName::goToParameters);
    messenger.postToMainApp(NotificationName::openAndTranslateInMainApp, Dictionary{{"text", "second"}});
    // Each post starts its own launch by path, so two launches appear. Nothing reaches the bus
    // while "main" is absent, even after 5 s.
    time.fastForwardBy(seconds(5));

    EXPECT_TRUE(bus.postedNames(BundleIdentifier::mainApp).empty());
    EXPECT_EQ(workspace.launches, (std::vector<std::string>{"path:/opt/tralivo/bin/tralivo",
                                                            "path:/opt/tralivo/bin/tralivo"}));
    EXPECT_TRUE(messenger.isNeedStartTranslation());

    // Only the later command is delivered; goToParameters was replaced by it and is never sent.
    mainApplicationStarts();
    time.runUntilIdle();
    ASSERT_EQ(mainReceivedNames(), std::vector<std::string>{"openAndTranslateInMainApp"});
    EXPECT_EQ(mainReceived[0].userInfo, (Dictionary{{"text", "second"}}));
    EXPECT_FALSE(messenger.isNeedStartTranslation());
    // Delivery resets the stored message to its default, which is why the repeated announcement
    // below sends nothing.
    EXPECT_EQ(messenger.messageToMainApp(), MessageToMainApp{});

    // bringToFront again follows 0.1 s after the delivered command.
    time.fastForwardBy(seconds(0.099));
    EXPECT_EQ(mainReceived.size(), 1u);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(mainReceivedNames(), (std::vector<std::string>{"openAndTranslateInMainApp", "bringToFront"}));

    // A second announcement finds nothing pending.
    bus.clearPosted();
    mainCenter.post({NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::quickSearch, {}});
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(bus.postedNames(BundleIdentifier::mainApp).empty());
}

TEST_F(MainAppMessengerTest, FallsBackToLaunchByNameWhenThePathLaunchFails) {
    // When the launch by path returns false, the messenger tries the program name "tralivo".
    workspace.launchByPathSucceeds = false;
    messenger.postToMainApp(NotificationName::goToParameters);
    EXPECT_EQ(workspace.launches,
              (std::vector<std::string>{"path:/opt/tralivo/bin/tralivo", "name:tralivo"}));
}

// The command and the flag survive an announcement that arrives before the workspace lists the
// program; a later announcement delivers the command.
TEST_F(MainAppMessengerTest, AnnouncementWhileTheMainApplicationIsStillNotSeenKeepsTheCommand) {
    messenger.postToMainApp(NotificationName::goToParameters);
    // The announcement arrives, but the workspace does not list the program.
    mainCenter.post({NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::quickSearch, {}});
    time.runUntilIdle();

    EXPECT_TRUE(messenger.isNeedStartTranslation());
    EXPECT_EQ(messenger.messageToMainApp().name, std::optional<std::string>("goToParameters"));

    mainApplicationStarts();
    time.runUntilIdle();
    EXPECT_EQ(mainReceivedNames(), std::vector<std::string>{"goToParameters"});
}

TEST_F(MainAppMessengerTest, CallFromABackgroundQueueIsHandledOnTheMainRunner) {
    // The call arrives on the background runner. launchedOffMain staying false shows the launch
    // itself ran on the main runner.
    time.backgroundRunner().postTask([&] { messenger.postToMainApp(NotificationName::openAndTranslateInMainApp); });
    time.runUntilIdle();
    EXPECT_EQ(workspace.launches.size(), 1u);
    EXPECT_FALSE(workspace.launchedOffMain);
    EXPECT_TRUE(messenger.isNeedStartTranslation());
}

TEST_F(MainAppMessengerTest, AbsentNameIsLoggedAndSendsNothing) {
    ScopedOutputCaptureForTesting capture;
    bus.setPresent("main", true);
    messenger.postToMainApp(NotificationName::goToParameters);
    // A nullopt name is still logged, with an empty name, but it posts and launches nothing.
    // goToParameters gets its usual bringToFront.
    messenger.postToMainApp(std::nullopt);
    time.fastForwardBy(seconds(1));

    EXPECT_EQ(capture.logged(),
              "`Tralivo Quick Search` 🏏 postToMainApp goToParameters\n"
              "`Tralivo Quick Search` 🏏 postToMainApp \n");
    EXPECT_EQ(bus.postedNames(BundleIdentifier::mainApp), (std::vector<std::string>{"goToParameters", "bringToFront"}));
    EXPECT_TRUE(workspace.launches.empty());
}

// Destroying the messenger within the 0.1 s cancels its pending bringToFront, so only the command
// arrives.
TEST_F(MainAppMessengerTest, DelayedBringToFrontDiesWithTheMessenger) {
    bus.setPresent("main", true);
    {
        MainAppMessenger shortLived(agentCenter, workspace, time.mainRunner());
        shortLived.postToMainApp(NotificationName::goToParameters);
    }
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(mainReceivedNames(), std::vector<std::string>{"goToParameters"});
}

TEST_F(MainAppMessengerTest, CallMovedToTheMainRunnerDiesWithTheMessenger) {
    std::optional<MainAppMessenger> shortLived(std::in_place, agentCenter, workspace, time.mainRunner());
    // The background call hops to the main runner; the messenger is gone
    // before the hop runs.
    time.backgroundRunner().postTask([&] { shortLived->postToMainApp(NotificationName::openAndTranslateInMainApp); });
    // Both background tasks run before the main runner picks up the hop, so the reset happens
    // first and the hopped call must do nothing.
    time.backgroundRunner().postTask([&] { shortLived.reset(); });
    time.runUntilIdle();
    EXPECT_TRUE(workspace.launches.empty());
}

// The fake bus delivers only to observers registered for the notification's object. It delivers on
// the receiver's runner and only after the sender returns.
TEST(FakeNotificationBus, DeliversOnlyToTheAddressedObjectThroughTheReceiversRunner) {
    sim::VirtualTime time;
    sim::FakeNotificationBus bus(time);
    auto& helperRunner = time.createRunner("helper");
    NotificationCenter& agent = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
    NotificationCenter& helper = bus.connect("helper", helperRunner, BundleIdentifier::helper);
    NotificationCenter& main = bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);

    std::vector<std::string> agentSaw, helperSaw;
    agent.addObserver(NotificationName::terminateApp, BundleIdentifier::quickSearch,
                      [&](const Notification& n) { agentSaw.push_back(n.object); });
    helper.addObserver(NotificationName::terminateApp, BundleIdentifier::helper, [&](const Notification& n) {
        EXPECT_TRUE(helperRunner.runsTasksOnCurrentThread());
        helperSaw.push_back(n.object);
    });

    main.post({NotificationName::terminateApp, BundleIdentifier::helper, {}});
    EXPECT_TRUE(helperSaw.empty()) << "delivery is posted, never synchronous";
    time.runUntilIdle();
    EXPECT_TRUE(agentSaw.empty());
    EXPECT_EQ(helperSaw, std::vector<std::string>{BundleIdentifier::helper});

    // An absent process gets nothing, not even what was queued before it left.
    main.post({NotificationName::terminateApp, BundleIdentifier::helper, {}});
    // Presence is dropped after the post is queued but before it runs, so the queued delivery is
    // discarded.
    bus.setPresent("helper", false);
    time.runUntilIdle();
    EXPECT_EQ(helperSaw.size(), 1u);
    EXPECT_FALSE(bus.isSuiteApplicationRunning(BundleIdentifier::helper));
    EXPECT_TRUE(bus.isSuiteApplicationRunning(BundleIdentifier::quickSearch));
}

TEST(Notifications, VocabularyAndPayloadRecords) {
    // The order of NotificationName::all is fixed, and these positions are checked.
    EXPECT_EQ(NotificationName::all.front(), "terminateApp");
    EXPECT_EQ(NotificationName::all[15], "openAndTranslateInMainApp");
    EXPECT_EQ(NotificationName::all.back(), "mainApplicationReplaceText");

    using helper::MessageToMainApp;
    // Raw values 1 to 3 map to the three helper messages; any other value gives None, which has no
    // notification name.
    EXPECT_EQ(helper::notificationName(helper::messageToMainAppFromRawValue(1)), "translateFromHelper");
    EXPECT_EQ(helper::notificationName(helper::messageToMainAppFromRawValue(2)), "goToParameters");
    EXPECT_EQ(helper::notificationName(helper::messageToMainAppFromRawValue(3)), "writerFromHelper");
    for (int raw : {0, 4, -1}) EXPECT_EQ(helper::messageToMainAppFromRawValue(raw), MessageToMainApp::None);
    EXPECT_EQ(helper::notificationName(MessageToMainApp::None), std::nullopt);

    Dictionary full{{"text", "Hola"}, {"idApplication", "mousepad"}, {"nameApplication", "Mousepad"}};
    EXPECT_EQ(ReplaceTextRequest::fromUserInfo(full), (ReplaceTextRequest{"Hola", "mousepad", "Mousepad"}));
    Dictionary missingName = full;
    missingName.erase("nameApplication");
    Dictionary wrongType = full;
    wrongType["idApplication"] = 7;
    // fromUserInfo needs all three keys as strings. A missing userInfo, a missing key or a
    // non-string value each yields nullopt.
    for (const auto& bad : {std::optional<Dictionary>(), std::optional(missingName), std::optional(wrongType)})
        EXPECT_EQ(ReplaceTextRequest::fromUserInfo(bad), std::nullopt);
}

TEST(Notifications, PostToQSAppAddressesTheAgent) {
    sim::VirtualTime time;
    sim::FakeNotificationBus bus(time);
    NotificationCenter& main = bus.connect("main", time.mainRunner(), BundleIdentifier::mainApp);
    // postToQSApp addresses the agent with no userInfo. A nullopt name returns false and posts
    // nothing, so exactly one notification is recorded.
    EXPECT_TRUE(postToQSApp(main, NotificationName::getStateAccessibilityQSFromMainApp));
    EXPECT_FALSE(postToQSApp(main, std::nullopt));
    ASSERT_EQ(bus.posted().size(), 1u);
    EXPECT_EQ(bus.posted()[0].notification.object, BundleIdentifier::quickSearch);
    EXPECT_EQ(bus.posted()[0].notification.userInfo, std::nullopt);
}

}  // namespace
}  // namespace tralivo

/*
 * Delivers the agent's commands to the main application over the notification bus, launching the
 * application first when it is not running. The messenger owns a shared Core holding the pending
 * command and its flag. Tasks posted to the main runner and the launch observer capture Core
 * weakly, so they do nothing once the messenger is gone. A command for a stopped application is
 * parked and the application is launched; the launch notification then calls
 * notificationFromMainApp, which re-runs postToMainApp with it. A delivered command schedules
 * bringMainApplicationToFront after bringToFrontDelay.
 */
#include "common/notifications/MainAppMessenger.h"

#include <filesystem>

#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/NotificationNames.h"

namespace tralivo {

// The messenger's state, shared with the calls it schedules on the main
// runner, which hold it weakly.
struct MainAppMessenger::Core : std::enable_shared_from_this<Core> {
    Core(NotificationCenter& c, Workspace& w, TaskRunner& r) : center(c), workspace(w), mainRunner(r) {}

    NotificationCenter& center;
    Workspace& workspace;
    TaskRunner& mainRunner;
    MessageToMainApp messageToMainApp;
    bool isNeedStartTranslation = false;

    void postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data);
    void notificationFromMainApp();
    void launchMainApplication();
    void bringMainApplicationToFront();
};

MainAppMessenger::MainAppMessenger(NotificationCenter& center, Workspace& workspace, TaskRunner& mainRunner)
    : core_(std::make_shared<Core>(center, workspace, mainRunner)) {}

// Only the observer needs removing here; queued tasks hold Core weakly and lapse by themselves.
MainAppMessenger::~MainAppMessenger() {
    if (launchObserver_) core_->center.removeObserver(*launchObserver_);
}

const MessageToMainApp& MainAppMessenger::messageToMainApp() const { return core_->messageToMainApp; }

bool MainAppMessenger::isNeedStartTranslation() const { return core_->isNeedStartTranslation; }

void MainAppMessenger::observeMainApplicationLaunch(const std::string& ownIdentifier) {
    // A second call replaces the earlier registration, so each messenger keeps at most one launch
    // observer.
    if (launchObserver_) core_->center.removeObserver(*launchObserver_);
    std::weak_ptr<Core> weak = core_;
    launchObserver_ = core_->center.addObserver(NotificationName::mainApplicationHasBeenLaunched, ownIdentifier,
                                                [weak](const Notification&) {
                                                    if (auto core = weak.lock()) core->notificationFromMainApp();
                                                });
}

void MainAppMessenger::postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data) {
    core_->postToMainApp(name, data);
}

void MainAppMessenger::notificationFromMainApp() { core_->notificationFromMainApp(); }

void MainAppMessenger::Core::postToMainApp(const std::optional<std::string>& name,
                                           const std::optional<Dictionary>& data) {
    // The shortcut path may call from a background queue; the pending slot is
    // only ever touched on the main runner, so hop there first.
    if (!mainRunner.runsTasksOnCurrentThread()) {
        // name and data are captured by value because the caller's references need not outlive the
        // task.
        mainRunner.postTask([weak = weak_from_this(), name, data] {
            if (auto core = weak.lock()) core->postToMainApp(name, data);
        });
        return;
    }
    Log::write(std::string("`") + ApplicationName::quickSearch + "` 🏏 postToMainApp " + name.value_or(""));
    // The call is logged even without a name, but only a named command is sent or parked.
    if (!name) return;

    if (!workspace.isSuiteApplicationRunning(BundleIdentifier::mainApp)) {
        // The latest command replaces any parked one, and a launch is attempted on each such call.
        messageToMainApp = MessageToMainApp{name, data};
        isNeedStartTranslation = true;
        launchMainApplication();
        return;
    }

    if (!center.post(Notification{*name, BundleIdentifier::mainApp, data}))
        Log::write("postToMainApp: the bus refused " + *name);
    // Scheduled whether or not the bus accepted the post.
    mainRunner.postDelayedTask(bringToFrontDelay, [weak = weak_from_this()] {
        if (auto core = weak.lock()) core->bringMainApplicationToFront();
    });
}

void MainAppMessenger::Core::notificationFromMainApp() {
    // A launch notification with nothing parked does nothing.
    if (!isNeedStartTranslation || !messageToMainApp.name) return;
    // Take the command out before sending it: should the main application
    // still not be seen as running, postToMainApp holds it again instead of
    // it being cleared behind the send.
    MessageToMainApp message = std::move(messageToMainApp);
    messageToMainApp = {};
    isNeedStartTranslation = false;
    postToMainApp(message.name, message.data);
}

void MainAppMessenger::Core::launchMainApplication() {
    // The agent is installed beside the main program, so its folder is ours.
    std::string ownPath = workspace.ownExecutablePath();
    // When the own path is unknown, or launching the neighbouring executable fails, the launch
    // falls back to the executable name.
    if (!ownPath.empty()) {
        auto mainPath = std::filesystem::path(ownPath).parent_path() / kMainAppExecutableName;
        if (workspace.launchApplicationAtPath(mainPath.string())) return;
    }
    if (!workspace.launchApplicationNamed(kMainAppExecutableName))
        Log::write(std::string("postToMainApp: could not launch ") + kMainAppExecutableName);
}

void MainAppMessenger::Core::bringMainApplicationToFront() {
    for (const RunningApplication& app : workspace.runningApplications()) {
        // Activates the first running application whose first identity is the main application's
        // identifier. The bringToFront notification below is posted even when none matched.
        if (!app.identities.empty() && app.identities.front() == BundleIdentifier::mainApp) {
            workspace.activateApplication(app.pid);
            break;
        }
    }
    center.post(Notification{NotificationName::bringToFront, BundleIdentifier::mainApp, std::nullopt});
}

bool postToQSApp(NotificationCenter& center, const std::optional<std::string>& name,
                 const std::optional<Dictionary>& userInfo) {
    // Without a name nothing is posted and false is returned. The log line adds the payload's
    // description when there is one.
    if (!name) return false;
    Log::write("🏹 postToQSApp " + *name + (userInfo ? " " + Value(*userInfo).describe() : std::string()));
    return center.post(Notification{*name, BundleIdentifier::quickSearch, userInfo});
}

}  // namespace tralivo

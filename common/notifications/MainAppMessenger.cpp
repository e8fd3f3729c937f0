#include "common/notifications/MainAppMessenger.h"

#include <filesystem>

#include "common/base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/NotificationNames.h"

namespace tralivo {

MainAppMessenger::MainAppMessenger(NotificationCenter& center, Workspace& workspace, TaskRunner& mainRunner)
    : center_(center), workspace_(workspace), mainRunner_(mainRunner) {}

MainAppMessenger::~MainAppMessenger() {
    if (launchObserver_) center_.removeObserver(*launchObserver_);
}

void MainAppMessenger::observeMainApplicationLaunch(const std::string& ownIdentifier) {
    if (launchObserver_) center_.removeObserver(*launchObserver_);
    launchObserver_ = center_.addObserver(NotificationName::mainApplicationHasBeenLaunched, ownIdentifier,
                                          lifetime_.guard([this](const Notification&) { notificationFromMainApp(); }));
}

void MainAppMessenger::postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data) {
    // The shortcut path may call from a background queue; the pending slot is
    // only ever touched on the main runner, so hop there first.
    if (!mainRunner_.runsTasksOnCurrentThread()) {
        mainRunner_.postTask(lifetime_.guard([this, name, data] { postToMainApp(name, data); }));
        return;
    }
    Log::write(std::string("`") + ApplicationName::quickSearch + "` 🏏 postToMainApp " + name.value_or(""));
    if (!name) return;

    if (!workspace_.isSuiteApplicationRunning(BundleIdentifier::mainApp)) {
        messageToMainApp_ = MessageToMainApp{name, data};
        isNeedStartTranslation_ = true;
        launchMainApplication();
        return;
    }

    if (!center_.post(Notification{*name, BundleIdentifier::mainApp, data}))
        Log::write("postToMainApp: the bus refused " + *name);
    mainRunner_.postDelayedTask(bringToFrontDelay, lifetime_.guard([this] { bringMainApplicationToFront(); }));
}

void MainAppMessenger::notificationFromMainApp() {
    if (!isNeedStartTranslation_ || !messageToMainApp_.name) return;
    // Take the command out before sending it: should the main application
    // still not be seen as running, postToMainApp holds it again instead of
    // it being cleared behind the send.
    MessageToMainApp message = std::move(messageToMainApp_);
    messageToMainApp_ = {};
    isNeedStartTranslation_ = false;
    postToMainApp(message.name, message.data);
}

void MainAppMessenger::launchMainApplication() {
    // The agent is installed beside the main program, so its folder is ours.
    std::string ownPath = workspace_.ownExecutablePath();
    if (!ownPath.empty()) {
        auto mainPath = std::filesystem::path(ownPath).parent_path() / kMainAppExecutableName;
        if (workspace_.launchApplicationAtPath(mainPath.string())) return;
    }
    if (!workspace_.launchApplicationNamed(kMainAppExecutableName))
        Log::write(std::string("postToMainApp: could not launch ") + kMainAppExecutableName);
}

void MainAppMessenger::bringMainApplicationToFront() {
    for (const RunningApplication& app : workspace_.runningApplications()) {
        if (!app.identities.empty() && app.identities.front() == BundleIdentifier::mainApp) {
            workspace_.activateApplication(app.pid);
            break;
        }
    }
    center_.post(Notification{NotificationName::bringToFront, BundleIdentifier::mainApp, std::nullopt});
}

bool postToQSApp(NotificationCenter& center, const std::optional<std::string>& name,
                 const std::optional<Dictionary>& userInfo) {
    if (!name) return false;
    Log::write("🏹 postToQSApp " + *name + (userInfo ? " " + Value(*userInfo).describe() : std::string()));
    return center.post(Notification{*name, BundleIdentifier::quickSearch, userInfo});
}

}  // namespace tralivo

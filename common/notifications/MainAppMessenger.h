#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Value.h"
#include "common/notifications/MessageToMainApp.h"
#include "platform/api/NotificationCenter.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/Workspace.h"

namespace tralivo {

// The agent's way of commanding the main application. A command for a main
// application that is not running is held (one slot, the latest wins), the
// main application is launched, and the command goes out when it announces
// "mainApplicationHasBeenLaunched". Every delivered command is followed 0.1 s
// later by raising the main window and "bringToFront".
//
// Main-thread object. postToMainApp may be called from another thread: the
// call then moves to the main runner, where the pending slot lives. Every
// delayed or moved call holds the messenger's state weakly and does nothing
// once the messenger is gone.
class MainAppMessenger {
public:
    MainAppMessenger(NotificationCenter& center, Workspace& workspace, TaskRunner& mainRunner);
    ~MainAppMessenger();
    MainAppMessenger(const MainAppMessenger&) = delete;
    MainAppMessenger& operator=(const MainAppMessenger&) = delete;

    void postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data = std::nullopt);

    // Re-sends the pending command, if one waits for the launch. The agent's
    // observer of "mainApplicationHasBeenLaunched".
    void notificationFromMainApp();

    // Registers notificationFromMainApp as the observer of
    // "mainApplicationHasBeenLaunched" addressed to ownIdentifier, for the
    // life of this object.
    void observeMainApplicationLaunch(const std::string& ownIdentifier);

    const MessageToMainApp& messageToMainApp() const;
    bool isNeedStartTranslation() const;

    // How long after a delivered command the main window is brought forward.
    static constexpr Duration bringToFrontDelay = Duration(0.1);

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::optional<ObserverId> launchObserver_;
};

// The main application's way of commanding the agent. Returns false when
// there is no name or the transport refused the post. The bus delivers at
// once whether or not the agent is active, so nothing more is needed for
// immediate delivery.
bool postToQSApp(NotificationCenter& center, const std::optional<std::string>& name,
                 const std::optional<Dictionary>& userInfo = std::nullopt);

}  // namespace tralivo

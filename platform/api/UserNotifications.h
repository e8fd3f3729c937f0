#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tralivo {

// A notification shown to the user by the desktop's notification server.
struct UserNotificationContent {
    struct Action {
        std::string identifier;
        std::string title;
    };
    std::string title;
    std::string subtitle;
    // The main button (activates the notification) and the other button.
    std::string actionButtonTitle;
    std::string otherButtonTitle;
    // Further actions, offered after the two buttons.
    std::vector<Action> additionalActions;
    bool playsDefaultSound = true;
};

// How the user answered a delivered notification.
struct UserNotificationResponse {
    enum class Kind {
        contentsClicked,     // the notification itself
        actionButton,        // the main button
        additionalAction,    // one of the further actions; see actionIdentifier
        dismissed,           // closed, or the other button
    };
    Kind kind = Kind::dismissed;
    std::string actionIdentifier;
};

// The desktop's user notifications. One notification at a time: delivering
// replaces the one shown before.
class UserNotifications {
public:
    using ResponseHandler = std::function<void(const UserNotificationResponse&)>;
    virtual ~UserNotifications() = default;
    // Shows the notification; handler runs on the main thread when the user
    // answers it (at most once). Returns false when no notification server
    // took it.
    virtual bool deliver(const UserNotificationContent& content, ResponseHandler handler) = 0;
    // Withdraws the notification shown, if any.
    virtual void removeDelivered() = 0;
};

}  // namespace tralivo

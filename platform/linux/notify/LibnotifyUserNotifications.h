#pragma once

#include <memory>
#include <string>

#include "platform/api/UserNotifications.h"

namespace tralivo::native {

// User notifications through the desktop's notification server
// (org.freedesktop.Notifications, by libnotify). The notification carries the
// title as its summary and the subtitle as its body; its actions are, by key:
// "default" (a click on the notification itself), "action-button" and
// "other-button" (the two buttons), and "additional:<identifier>" for each
// further action. The answer: a click, the main button or a further action
// as such; the other button, or the user closing the notification, as
// dismissed. A notification that expires or is withdrawn gets no answer.
// An answered notification can still be withdrawn (removeDelivered) until
// the server closes it. Main-thread object.
class LibnotifyUserNotifications final : public UserNotifications {
public:
    // applicationName: how the server names the sender; desktopEntry: the
    // desktop entry (without ".desktop") whose icon and name it may show.
    LibnotifyUserNotifications(std::string applicationName, std::string desktopEntry);
    ~LibnotifyUserNotifications() override;
    LibnotifyUserNotifications(const LibnotifyUserNotifications&) = delete;
    LibnotifyUserNotifications& operator=(const LibnotifyUserNotifications&) = delete;

    bool deliver(const UserNotificationContent& content, ResponseHandler handler) override;
    void removeDelivered() override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tralivo::native

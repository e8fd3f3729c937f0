#pragma once

#include <optional>
#include <vector>

#include "platform/api/UserNotifications.h"

namespace tralivo::sim {

// A notification server that shows one notification at a time; the test
// answers it as the user would.
class FakeUserNotifications final : public UserNotifications {
public:
    bool deliver(const UserNotificationContent& content, ResponseHandler handler) override {
        if (!accepts) return false;
        delivered.push_back(content);
        shown = content;
        handler_ = std::move(handler);
        return true;
    }
    void removeDelivered() override {
        ++removals;
        shown.reset();
    }

    // The user answered the notification shown; says whether one was.
    bool respond(UserNotificationResponse response) {
        if (!handler_) return false;
        auto handler = std::move(handler_);
        handler_ = {};
        handler(response);
        return true;
    }

    bool accepts = true;
    std::vector<UserNotificationContent> delivered;
    std::optional<UserNotificationContent> shown;
    int removals = 0;

private:
    ResponseHandler handler_;
};

}  // namespace tralivo::sim

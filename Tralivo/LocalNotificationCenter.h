#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/Value.h"

namespace tralivo {

// A notification that stays inside the process: a name, an optional object
// (a value, not an address) and optional user information.
struct LocalNotification {
    std::string name;
    std::optional<Value> object;
    std::optional<Dictionary> userInfo;
};

// The process's own notification center. Posting delivers at once, inside
// post(), to every observer of the name, in the order they were added.
// Main-thread object.
class LocalNotificationCenter {
public:
    using Handler = std::function<void(const LocalNotification&)>;
    using ObserverId = std::uint64_t;

    ObserverId addObserver(const std::string& name, Handler handler) {
        observers_[++lastId_] = {name, std::move(handler)};
        return lastId_;
    }
    void removeObserver(ObserverId id) { observers_.erase(id); }

    void post(const LocalNotification& notification) {
        // Observers added or removed by a handler take effect from the next post.
        auto observers = observers_;
        for (auto& [id, observer] : observers)
            if (observer.name == notification.name) observer.handler(notification);
    }

private:
    struct Observer {
        std::string name;
        Handler handler;
    };
    ObserverId lastId_ = 0;
    std::map<ObserverId, Observer> observers_;
};

}  // namespace tralivo

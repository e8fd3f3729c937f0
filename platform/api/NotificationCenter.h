#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Value.h"

namespace tralivo {

// A named notification addressed to one receiver by its identifier (the
// receiver's bundle identifier), with an optional string-keyed payload.
struct Notification {
    std::string name;
    std::string object;
    std::optional<Dictionary> userInfo;
};

using ObserverId = std::uint64_t;

// The broadcast channel between the suite's processes. Real: a signal on the
// D-Bus session bus; simulated: an in-process bus joining several simulated
// processes.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    virtual ~NotificationCenter() = default;

    // Observes notifications with this name posted for this object. Handlers
    // run on the observing process's main task runner.
    virtual ObserverId addObserver(const std::string& name, const std::string& object, Handler handler) = 0;
    virtual void removeObserver(ObserverId id) = 0;

    // Posts to every process observing (name, object), this one included.
    // Returns false when the transport refused the post.
    virtual bool post(const Notification& notification) = 0;
};

}  // namespace tralivo

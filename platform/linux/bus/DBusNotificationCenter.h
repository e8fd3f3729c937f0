#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "platform/api/NotificationCenter.h"

namespace tralivo::native {

// The suite's notification center on the D-Bus session bus (wire form in
// BusCodec.h). Every subscription names its receiver object (arg0), so a
// process is woken only by notifications addressed to it.
//
// Handlers run on the GLib main context that was thread-default when the
// center was created; observers must be added from the thread that runs it.
// A malformed signal (another body signature, a payload entry of a type that
// is not a property-list value) is dropped with one line on standard error.
class DBusNotificationCenter final : public NotificationCenter {
public:
    enum class Connection {
        SharedSession,   // the process's shared session-bus connection
        PrivateSession,  // a connection of its own (several centers in one process)
    };
    struct Options {
        // The bundle identifier this process answers to. The center owns the
        // bus name equal to it for its lifetime; that is how other programs
        // tell that it runs.
        std::optional<std::string> ownIdentifier;
        Connection connection = Connection::SharedSession;
    };

    static Result<std::unique_ptr<DBusNotificationCenter>> create(const Options& options);
    ~DBusNotificationCenter() override;
    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    ObserverId addObserver(const std::string& name, const std::string& object, Handler handler) override;
    void removeObserver(ObserverId id) override;
    bool post(const Notification& notification) override;

    // Every notification for this object, or for any object when absent,
    // whatever its name. For tools that watch the bus.
    ObserverId addObserverForAllNames(const std::optional<std::string>& object, Handler handler);

    // One round trip to the bus: when it returns, earlier posts have been
    // sent and earlier subscriptions are in effect.
    bool sync();

    // False when another process already owned the identifier's bus name.
    bool ownsName() const { return ownsName_; }
    const std::string& uniqueName() const { return uniqueName_; }

    struct State;

private:
    explicit DBusNotificationCenter(std::shared_ptr<State> state);
    ObserverId addObserverImpl(std::optional<std::string> name, std::optional<std::string> object, Handler handler);

    std::shared_ptr<State> state_;
    bool ownsName_ = false;
    std::string uniqueName_;
};

// Whether some connection owns this well-known name on the session bus.
Result<bool> isBusNameOwned(const std::string& busName);

// Whether the suite program with this bundle identifier runs (owns its name
// on the session bus). False when the bus cannot be asked.
bool isSuiteApplicationRunningOnBus(const std::string& bundleIdentifier);

}  // namespace tralivo::native

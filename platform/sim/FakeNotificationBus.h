#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/NotificationCenter.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo::sim {

class FakeNotificationBus;

// One simulated process's end of the bus.
class FakeNotificationCenter final : public NotificationCenter {
public:
    ObserverId addObserver(const std::string& name, const std::string& object, Handler handler) override;
    void removeObserver(ObserverId id) override;
    bool post(const Notification& notification) override;

    const std::string& processName() const { return processName_; }
    std::size_t observerCount() const { return observers_.size(); }

private:
    friend class FakeNotificationBus;
    struct Observer {
        std::string name;
        std::string object;
        std::shared_ptr<Handler> handler;  // reset on removal, so queued deliveries are dropped
    };
    FakeNotificationCenter(FakeNotificationBus& bus, std::string processName, FakeTaskRunner& runner,
                           std::optional<std::string> bundleIdentifier)
        : bus_(bus), processName_(std::move(processName)), runner_(runner),
          bundleIdentifier_(std::move(bundleIdentifier)) {}

    FakeNotificationBus& bus_;
    std::string processName_;
    FakeTaskRunner& runner_;
    std::optional<std::string> bundleIdentifier_;
    bool present_ = true;
    std::map<ObserverId, Observer> observers_;
};

// The session bus of the simulated desktop, joining several simulated
// processes in one test. Each process connects with its own main runner;
// a notification reaches every present process with an observer of exactly
// its (name, object), as a task on that process's runner, never inside post().
//
//   sim::VirtualTime time;
//   sim::FakeNotificationBus bus(time);
//   auto& agent = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
//   auto& main = bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);
class FakeNotificationBus {
public:
    struct Posted {
        std::string sender;  // the posting process's name
        Notification notification;
        Date postedAt;
        std::size_t deliveries = 0;  // observers it was queued for
    };

    explicit FakeNotificationBus(VirtualTime& time) : time_(time) {}
    FakeNotificationBus(const FakeNotificationBus&) = delete;
    FakeNotificationBus& operator=(const FakeNotificationBus&) = delete;

    // Joins a process. With a bundle identifier the process counts as that
    // suite program running while it is present. The center lives as long as
    // the bus.
    FakeNotificationCenter& connect(const std::string& processName, FakeTaskRunner& mainRunner,
                                    std::optional<std::string> bundleIdentifier = std::nullopt);

    // An absent process neither receives nor counts as running (it has quit,
    // or not started yet); notifications already queued for it are dropped.
    void setPresent(const std::string& processName, bool present);

    // Whether a present process owns this bundle identifier.
    bool isSuiteApplicationRunning(const std::string& bundleIdentifier) const;

    // Every post so far, in order, whether or not anyone received it.
    const std::vector<Posted>& posted() const { return posted_; }
    // Names posted for this object, in order.
    std::vector<std::string> postedNames(const std::string& object) const;
    void clearPosted() { posted_.clear(); }

private:
    friend class FakeNotificationCenter;
    void deliver(FakeNotificationCenter& sender, const Notification& notification);
    FakeNotificationCenter* find(const std::string& processName) const;

    VirtualTime& time_;
    ObserverId nextObserverId_ = 0;
    std::vector<std::unique_ptr<FakeNotificationCenter>> processes_;
    std::vector<Posted> posted_;
};

}  // namespace tralivo::sim

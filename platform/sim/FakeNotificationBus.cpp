/*
 * A post records itself and queues one task per matching observer on the receiving process's
 * runner, so handlers run only when that runner is driven. Each observer's handler sits behind a
 * shared pointer, and a queued task holds only a weak pointer. When the task runs, it checks that
 * pointer and the receiver's presence, so removing the observer or marking the process absent
 * first drops the delivery. Observer ids come from one counter on the bus, so they are unique
 * across all processes.
 */
#include "platform/sim/FakeNotificationBus.h"

namespace tralivo::sim {

ObserverId FakeNotificationCenter::addObserver(const std::string& name, const std::string& object, Handler handler) {
    // Pre-incrementing makes the first id 1, so 0 never names an observer.
    ObserverId id = ++bus_.nextObserverId_;
    observers_.emplace(id, Observer{name, object, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void FakeNotificationCenter::removeObserver(ObserverId id) {
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    *it->second.handler = nullptr;
    observers_.erase(it);
}

bool FakeNotificationCenter::post(const Notification& notification) {
    // Always returns true, even when no process observes the notification.
    bus_.deliver(*this, notification);
    return true;
}

FakeNotificationCenter& FakeNotificationBus::connect(const std::string& processName, FakeTaskRunner& mainRunner,
                                                     std::optional<std::string> bundleIdentifier) {
    // The constructor is private, so only this friend can create a center; keeping each one in a
    // unique_ptr gives it a fixed address, so returned references stay valid as more processes
    // connect.
    processes_.push_back(std::unique_ptr<FakeNotificationCenter>(
        new FakeNotificationCenter(*this, processName, mainRunner, std::move(bundleIdentifier))));
    return *processes_.back();
}

FakeNotificationCenter* FakeNotificationBus::find(const std::string& processName) const {
    for (auto& p : processes_)
        if (p->processName_ == processName) return p.get();
    return nullptr;
}

void FakeNotificationBus::setPresent(const std::string& processName, bool present) {
    // An unknown process name is ignored.
    if (FakeNotificationCenter* process = find(processName)) process->present_ = present;
}

// A process connected without a bundle identifier never matches, because an empty optional
// compares unequal to any string.
bool FakeNotificationBus::isSuiteApplicationRunning(const std::string& bundleIdentifier) const {
    for (auto& p : processes_)
        if (p->present_ && p->bundleIdentifier_ == bundleIdentifier) return true;
    return false;
}

std::vector<std::string> FakeNotificationBus::postedNames(const std::string& object) const {
    std::vector<std::string> names;
    for (const Posted& p : posted_)
        if (p.notification.object == object) names.push_back(p.notification.name);
    return names;
}

void FakeNotificationBus::deliver(FakeNotificationCenter& sender, const Notification& notification) {
    // postedAt is the virtual clock's time at the post, not at delivery.
    Posted record{sender.processName_, notification, time_.now(), 0};
    for (auto& process : processes_) {
        // Absence is checked at post time too, so making a process present later does not bring
        // back notifications posted meanwhile.
        if (!process->present_) continue;
        for (auto& [id, observer] : process->observers_) {
            // Matching is exact on both name and object; there is no wildcard.
            if (observer.name != notification.name || observer.object != notification.object) continue;
            ++record.deliveries;
            // The receiver copies what it needs; each delivery owns its copy.
            process->runner_.postTask([handler = std::weak_ptr<NotificationCenter::Handler>(observer.handler), notification,
                                       receiver = process.get()] {
                auto h = handler.lock();
                if (h && *h && receiver->present_) {
                    NotificationCenter::Handler call = *h;  // the handler may remove its own observer
                    call(notification);
                }
            });
        }
    }
    // The record is stored after every delivery is queued; for example, if two processes each have
    // one matching observer, deliveries is 2.
    posted_.push_back(std::move(record));
}

}  // namespace tralivo::sim

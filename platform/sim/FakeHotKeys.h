#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/api/HotKeys.h"

namespace tralivo::sim {

// Registered combinations; a test presses and releases them as the user
// would, and can mark a combination as held by another program.
class FakeHotKeys final : public HotKeys {
public:
    struct Registration {
        std::uint32_t keyCode;
        std::uint64_t modifierFlags;
        bool operator==(const Registration&) const = default;
    };

    Result<HotKeyId> registerHotKey(std::uint32_t keyCode, std::uint64_t flags, Handler handler) override {
        std::lock_guard lock(mutex_);
        if (taken_.count({keyCode, flags})) return Error{"combination taken by another program"};
        HotKeyId id = ++lastId_;
        entries_[id] = {{keyCode, flags}, std::move(handler)};
        ++registrationCount;
        return id;
    }
    void unregisterHotKey(HotKeyId id) override {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }

    // The user pressed and released the combination: every registration of it
    // gets the two events. False when nothing in this process holds it.
    bool pressAndRelease(std::uint32_t keyCode, std::uint64_t flags) {
        auto handlers = handlersOf(keyCode, flags);
        for (auto& h : handlers) h(Event::pressed);
        for (auto& h : handlers) h(Event::released);
        return !handlers.empty();
    }
    // Only the press: a key still held.
    bool press(std::uint32_t keyCode, std::uint64_t flags) {
        auto handlers = handlersOf(keyCode, flags);
        for (auto& h : handlers) h(Event::pressed);
        return !handlers.empty();
    }

    void markTakenByAnotherProgram(std::uint32_t keyCode, std::uint64_t flags) {
        std::lock_guard lock(mutex_);
        taken_.insert({keyCode, flags});
    }

    std::vector<Registration> registrations() const {
        std::lock_guard lock(mutex_);
        std::vector<Registration> out;
        for (auto& [id, entry] : entries_) out.push_back(entry.first);
        return out;
    }

    int registrationCount = 0;

private:
    // Copied out of the lock: a handler may register or unregister.
    std::vector<Handler> handlersOf(std::uint32_t keyCode, std::uint64_t flags) {
        std::vector<Handler> handlers;
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_)
            if (entry.first == Registration{keyCode, flags}) handlers.push_back(entry.second);
        return handlers;
    }

    mutable std::mutex mutex_;
    HotKeyId lastId_ = 0;
    std::map<HotKeyId, std::pair<Registration, Handler>> entries_;
    std::set<std::pair<std::uint32_t, std::uint64_t>> taken_;
};

}  // namespace tralivo::sim

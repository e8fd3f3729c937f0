#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/api/InputMonitor.h"

namespace tralivo {

// The bookkeeping every InputMonitor backend shares: handlers by id with their
// masks, and a dispatch that survives handlers removing monitors (their own
// included) or adding new ones while it runs.
class InputMonitorRegistry {
public:
    InputMonitorId add(std::uint64_t mask, InputMonitor::Handler handler) {
        InputMonitorId id = ++lastId_;
        entries_[id] = Entry{mask, std::make_shared<InputMonitor::Handler>(std::move(handler))};
        return id;
    }
    bool remove(InputMonitorId id) { return entries_.erase(id) > 0; }

    // The union of the masks of every monitor.
    std::uint64_t combinedMask() const {
        std::uint64_t mask = 0;
        for (const auto& [id, entry] : entries_) mask |= entry.mask;
        return mask;
    }
    std::size_t size() const { return entries_.size(); }

    // Calls every monitor watching kind, in the order they were added. A
    // monitor removed by an earlier handler is not called; one added meanwhile
    // sees only later events.
    void dispatch(InputEventKind kind, const std::optional<InputEvent>& event) {
        std::uint64_t bit = maskFor(kind);
        InputMonitorId last = lastId_;
        for (InputMonitorId next = 1; next <= last;) {
            auto it = entries_.lower_bound(next);
            if (it == entries_.end() || it->first > last) break;
            next = it->first + 1;
            if (!(it->second.mask & bit)) continue;
            // The handler may remove itself and so destroy the stored copy.
            std::shared_ptr<InputMonitor::Handler> handler = it->second.handler;
            (*handler)(event);
        }
    }

private:
    struct Entry {
        std::uint64_t mask;
        std::shared_ptr<InputMonitor::Handler> handler;
    };
    std::map<InputMonitorId, Entry> entries_;
    InputMonitorId lastId_ = 0;
};

}  // namespace tralivo

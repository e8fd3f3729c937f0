#pragma once

#include <cstdint>
#include <optional>

#include "platform/api/InputMonitor.h"

namespace tralivo {

// One global monitor for a set of event kinds, installed by start() and
// removed by stop() or with the object.
class GlobalEventMonitor {
public:
    GlobalEventMonitor(InputMonitor& input, std::uint64_t mask, InputMonitor::Handler handler)
        : input_(input), mask(mask), handler(std::move(handler)) {}
    GlobalEventMonitor(const GlobalEventMonitor&) = delete;
    GlobalEventMonitor& operator=(const GlobalEventMonitor&) = delete;
    ~GlobalEventMonitor() { stop(); }

    // Installs the monitor. A monitor installed earlier is removed first: left
    // in place it would keep calling a handler nobody can stop any more.
    void start() {
        stop();
        monitor = input_.addGlobalMonitor(mask, handler);
    }
    void stop() {
        if (monitor) input_.removeMonitor(*monitor);
        monitor.reset();
    }
    bool isInstalled() const { return monitor.has_value(); }

private:
    InputMonitor& input_;

public:
    std::optional<InputMonitorId> monitor;  // absent until started, or when the platform has no such monitor
    const std::uint64_t mask;
    const InputMonitor::Handler handler;
};

}  // namespace tralivo

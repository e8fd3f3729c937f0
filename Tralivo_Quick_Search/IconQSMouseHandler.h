#pragma once

#include <functional>
#include <optional>

#include "Tralivo_Quick_Search/GlobalEventMonitor.h"
#include "platform/api/InputMonitor.h"

namespace tralivo {

// The floating icon's dismissal watch: any click, scroll or key press
// elsewhere calls back, and the icon decides what that means. Monitors the
// platform lacks (swipe, touch and system-defined events on X11) stay absent.
class IconQSMouseHandler {
public:
    using Callback = std::function<void(const std::optional<InputEvent>&)>;

    IconQSMouseHandler(InputMonitor& input, Callback callback) : input_(input), callback(std::move(callback)) {}
    IconQSMouseHandler(const IconQSMouseHandler&) = delete;
    IconQSMouseHandler& operator=(const IconQSMouseHandler&) = delete;
    ~IconQSMouseHandler() { stop(); }

    // Installs the seven monitors (again, when already started).
    void start();
    // Removes them; does nothing unless started.
    void stop();

    bool isStarted = false;

    // How many monitors the platform actually installed.
    int installedMonitorCountForTesting() const;

private:
    InputMonitor& input_;

public:
    std::optional<GlobalEventMonitor> eventHandlerLeftMouseUp;
    std::optional<GlobalEventMonitor> eventHandlerRightMouseUp;
    std::optional<GlobalEventMonitor> eventHandlerScroll;
    std::optional<GlobalEventMonitor> eventHandlerKeyDown;
    std::optional<GlobalEventMonitor> eventHandlerSwipe;
    std::optional<GlobalEventMonitor> eventHandlerTouch;
    std::optional<GlobalEventMonitor> eventHandlerSystemDefined;
    Callback callback;
};

}  // namespace tralivo

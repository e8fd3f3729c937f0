#pragma once

#include <functional>
#include <optional>

#include "Tralivo_Quick_Search/EventHandlerType.h"
#include "Tralivo_Quick_Search/GlobalEventMonitor.h"
#include "base/Lifetime.h"
#include "platform/api/InputMonitor.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

// Turns left-button presses and releases anywhere on the desktop into one
// gesture per selection: a double click, a triple (or longer) click, or a drag.
// Each release is settled 0.2 s later on the main runner, when it is known
// whether another click followed.
class MouseHandler {
public:
    using Callback = std::function<void(const EventHandlerType&)>;

    // Starts both monitors at once; they live as long as the handler.
    MouseHandler(InputMonitor& input, TaskRunner& mainRunner, Callback callback);
    MouseHandler(const MouseHandler&) = delete;
    MouseHandler& operator=(const MouseHandler&) = delete;

    // A gesture record from the pointer position now and the last press; the
    // shortcut path uses it too, with no event and HotKey.
    EventHandlerType makeEventHandlerType(const std::optional<InputEvent>& event, std::optional<EventType> type);

    Point currentMouseLocationForTesting() const { return currentMouseLocation; }

private:
    void mouseDown();
    void mouseUp(const std::optional<InputEvent>& event);
    void settle(EventHandlerType e, Point releasePoint);

    InputMonitor& input_;
    TaskRunner& mainRunner_;

    std::optional<GlobalEventMonitor> eventHandlerMouseUp;
    std::optional<GlobalEventMonitor> eventHandlerMouseDown;
    Point currentMouseLocation;
    const double diffMouseLocation = 15.0;
    const double margin = 20.0;
    Callback callback;
    int clickCountWithDelay = 1;

    // Pending settle steps do nothing once the handler is gone.
    Lifetime lifetime_;
};

}  // namespace tralivo

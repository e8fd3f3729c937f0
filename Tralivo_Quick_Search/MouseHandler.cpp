/*
 * Starts both monitors in the constructor; mouseDown records the press position. mouseUp snapshots
 * a gesture record and posts settle() 0.2 s later. Every release overwrites clickCountWithDelay,
 * so settle fires only when no later click changed it. Double click example: the first release
 * stores 1 and the second stores 2. The first settle then sees 2 ≠ 1 and stays quiet, while the
 * second sees 2 and reports DoubleClick.
 */
#include "Tralivo_Quick_Search/MouseHandler.h"

#include <algorithm>
#include <cmath>

namespace tralivo {

namespace {
constexpr double kSettleDelay = 0.2;
// The popup point sits about 11.43 points below the lower of the press and release points.
constexpr double kPopUpDrop = 80.0 / 7.0;
constexpr double kDoubleClickPopUpShift = 50.0;
}  // namespace

MouseHandler::MouseHandler(InputMonitor& input, TaskRunner& mainRunner, Callback callback)
    : input_(input), mainRunner_(mainRunner), currentMouseLocation(input.mouseLocation()),
      callback(std::move(callback)) {
    eventHandlerMouseUp.emplace(input_, kInputEventMaskLeftMouseUp,
                                [this](const std::optional<InputEvent>& event) { mouseUp(event); });
    eventHandlerMouseDown.emplace(input_, kInputEventMaskLeftMouseDown,
                                  [this](const std::optional<InputEvent>&) { mouseDown(); });
    eventHandlerMouseUp->start();
    eventHandlerMouseDown->start();
}

// Takes the pointer's position now, not the event's location.
void MouseHandler::mouseDown() { currentMouseLocation = input_.mouseLocation(); }

void MouseHandler::mouseUp(const std::optional<InputEvent>& event) {
    // A release without an event counts as a single click.
    clickCountWithDelay = event ? event->clickCount : 1;
    Point releasePoint = input_.mouseLocation();
    EventHandlerType e = makeEventHandlerType(event, std::nullopt);
    // The record and release point are copied into the task, so later releases cannot change them.
    mainRunner_.postDelayedTask(seconds(kSettleDelay), lifetime_.guard([this, e, releasePoint] {
        settle(e, releasePoint);
    }));
}

void MouseHandler::settle(EventHandlerType e, Point releasePoint) {
    // A single click (n == 1) never fires. Drag example: press at (100,100), release at (110,100)
    // is within 15 and does nothing; release at (130,100) reports SelectedText.
    int n = e.clickCount;
    bool fire = false;
    if (clickCountWithDelay == n) {
        if (n == 2) {
            e.event = EventType::DoubleClick;
            // A double click moves the popup 50 points left.
            e.popUpLocation.x -= kDoubleClickPopUpShift;
            fire = true;
        } else if (n == 0) {
            // A release after dragging: only a real drag selected something.
            if (std::abs(currentMouseLocation.x - releasePoint.x) > diffMouseLocation ||
                std::abs(currentMouseLocation.y - releasePoint.y) > diffMouseLocation) {
                e.event = EventType::SelectedText;
                fire = true;
            }
        } else if (n >= 3) {
            e.event = EventType::SelectedText;
            fire = true;
        }
    }
    if (fire && callback) callback(e);
    // Updated after every settle, fired or not.
    currentMouseLocation = releasePoint;
}

EventHandlerType MouseHandler::makeEventHandlerType(const std::optional<InputEvent>& event,
                                                    std::optional<EventType> type) {
    Point up = input_.mouseLocation();
    Point down = currentMouseLocation;
    EventHandlerType e;
    e.clickCount = event ? event->clickCount : 1;
    // Example: press (100,200), release (300,210) gives "right" and "top". That makes
    // mouseLocation (310,230), the middle (200,205), the top (200,210) and popUpLocation (100,
    // about 188.57).
    e.direction.x = down.x < up.x ? "right" : "left";
    e.direction.y = down.y < up.y ? "top" : "bottom";
    double dx = e.direction.x == "right" ? 10.0 : -34.0;
    double dy = e.direction.y == "top" ? margin : -40.0;
    e.mouseLocation = {up.x + dx, up.y + dy};
    e.mouseUpLocation = up;
    e.mouseDownLocation = down;
    e.mouseMiddleLocation = {down.x + (up.x - down.x) * 0.5, down.y + (up.y - down.y) * 0.5};
    e.mouseTopLocation = {e.mouseMiddleLocation.x, std::max(down.y, up.y)};
    e.popUpLocation = {std::min(down.x, up.x), std::min(down.y, up.y) - kPopUpDrop};
    // Without a type, the record defaults to DoubleClick; settle overrides it as needed.
    e.event = type.value_or(EventType::DoubleClick);
    return e;
}

}  // namespace tralivo

#pragma once

#include <optional>
#include <string>

#include "base/Geometry.h"

namespace tralivo {

// What the user did to ask for a translation.
enum class EventType { DoubleClick = 0, SelectedText = 1, HotKey = 2 };

// The raw value of an optional gesture kind: 3 stands for none.
inline int rawValue(std::optional<EventType> type) { return type ? static_cast<int>(*type) : 3; }

// Which way the pointer went from press to release.
struct Eventdirection {
    std::string x;  // "left" or "right"
    std::string y;  // "top" or "bottom"
    bool operator==(const Eventdirection&) const = default;
};

// One gesture with the positions the icon and the popup are placed by, in
// global points with a bottom-left origin.
struct EventHandlerType {
    Point mouseLocation;        // the release point moved towards the outside of the selection
    Point mouseUpLocation;      // where the button went up
    Point mouseDownLocation;    // where it went down
    Point mouseMiddleLocation;  // between the two
    Point mouseTopLocation;     // middle x, the higher of the two y
    Point popUpLocation;        // lower-left corner of the two, lowered by 80/7
    EventType event = EventType::DoubleClick;
    Eventdirection direction;
    int clickCount = 1;
};

}  // namespace tralivo

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/Geometry.h"

namespace tralivo {

// Event kinds a global monitor can watch, as mask bits (1 shifted left by the
// kind's number). Swipe, direct touch and system-defined events exist in the
// core's vocabulary; a platform without them (X11) simply never installs a
// monitor for them.
enum InputEventMask : std::uint64_t {
    kInputEventMaskLeftMouseDown = 1ull << 1,
    kInputEventMaskLeftMouseUp = 1ull << 2,
    kInputEventMaskRightMouseDown = 1ull << 3,
    kInputEventMaskKeyDown = 1ull << 10,
    kInputEventMaskSystemDefined = 1ull << 14,
    kInputEventMaskScrollWheel = 1ull << 22,
    kInputEventMaskSwipe = 1ull << 31,
    kInputEventMaskDirectTouch = 1ull << 37,
};

enum class InputEventKind {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    KeyDown = 10,
    SystemDefined = 14,
    ScrollWheel = 22,
    Swipe = 31,
    DirectTouch = 37,
};

inline constexpr std::uint64_t maskFor(InputEventKind kind) { return 1ull << static_cast<int>(kind); }

// A copy of an input event that went to some application.
struct InputEvent {
    InputEventKind kind = InputEventKind::LeftMouseDown;
    // Pointer position when the event was seen: global points, bottom-left origin.
    Point location;
    // Mouse buttons: 1 for a single click, 2 for the second of a double click,
    // and so on; a release that ends a drag has 0. Other kinds: 0.
    int clickCount = 0;
    // Seconds on the input system's own clock (only differences mean anything).
    double timestamp = 0;
};

using InputMonitorId = std::uint64_t;

// Global monitors: they see input meant for any application and cannot change
// it. Handlers run on the main thread. A handler may add or remove monitors,
// its own included, while it runs.
class InputMonitor {
public:
    // The event is absent only where the platform hands over none; handlers
    // must cope with that.
    using Handler = std::function<void(const std::optional<InputEvent>&)>;
    virtual ~InputMonitor() = default;

    // Watches every kind in mask. Nothing when the platform can watch none of
    // them (the monitor is then absent, as the caller's handle).
    virtual std::optional<InputMonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) = 0;
    // Unknown ids are ignored.
    virtual void removeMonitor(InputMonitorId id) = 0;

    // The pointer position now, in global points with a bottom-left origin.
    virtual Point mouseLocation() = 0;
};

}  // namespace tralivo

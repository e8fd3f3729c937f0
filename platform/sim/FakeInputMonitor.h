#pragma once

#include <cstdint>
#include <optional>

#include "platform/api/InputMonitor.h"
#include "platform/api/InputMonitorRegistry.h"

namespace tralivo::sim {

// Global input of the simulated desktop. The test moves the pointer and
// presses buttons; monitors hear about it through the same door the X11
// backend uses. Click counts are given by the test, as the platform would
// compute them.
//
//   input.pressLeft({100, 100});
//   input.releaseLeft({110, 108}, 2);
class FakeInputMonitor final : public InputMonitor {
public:
    // The kinds X11 can watch; swipe, touch and system-defined monitors are absent.
    static constexpr std::uint64_t kX11Kinds = kInputEventMaskLeftMouseDown | kInputEventMaskLeftMouseUp |
                                               kInputEventMaskRightMouseDown | kInputEventMaskKeyDown |
                                               kInputEventMaskScrollWheel;

    std::optional<InputMonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) override {
        if (!(mask & supportedMask)) return std::nullopt;
        return registry_.add(mask & supportedMask, std::move(handler));
    }
    void removeMonitor(InputMonitorId id) override { registry_.remove(id); }
    Point mouseLocation() override { return pointer_; }

    void movePointer(Point at) { pointer_ = at; }
    void pressLeft(Point at, int clickCount = 1) { send(InputEventKind::LeftMouseDown, at, clickCount); }
    void releaseLeft(Point at, int clickCount = 1) { send(InputEventKind::LeftMouseUp, at, clickCount); }
    // A release the platform reported without its event.
    void releaseLeftWithoutEvent(Point at) {
        pointer_ = at;
        registry_.dispatch(InputEventKind::LeftMouseUp, std::nullopt);
    }
    void pressRight(Point at) { send(InputEventKind::RightMouseDown, at, 1); }
    void scroll() { send(InputEventKind::ScrollWheel, pointer_, 0); }
    void pressKey() { send(InputEventKind::KeyDown, pointer_, 0); }
    // Any event, as given (a system-defined one, say, for a platform that has them).
    void send(const InputEvent& event) {
        pointer_ = event.location;
        registry_.dispatch(event.kind, event);
    }

    std::size_t monitorCount() const { return registry_.size(); }
    std::uint64_t watchedMask() const { return registry_.combinedMask(); }

    std::uint64_t supportedMask = kX11Kinds;
    double timestamp = 0;

private:
    void send(InputEventKind kind, Point at, int clickCount) {
        send(InputEvent{kind, at, clickCount, timestamp});
    }

    InputMonitorRegistry registry_;
    Point pointer_;
};

}  // namespace tralivo::sim

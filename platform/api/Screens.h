#pragma once

#include <utility>
#include <vector>

#include "base/Geometry.h"

namespace tralivo {

struct Screen {
    Rect frame;         // global points, bottom-left origin
    Rect visibleFrame;  // without panels and docks
    double scaleFactor = 1.0;
    bool operator==(const Screen&) const = default;
};

// A monitor as the desktop lays it out: in desktop pixels, with the origin at
// the top left of the whole desktop (the X root window) and y growing
// downwards. Pointer positions and the frames the accessibility bus reports
// use the same coordinates.
struct DesktopMonitor {
    Rect frame;
    Rect workArea;  // the part left to windows (without panels)
    double scaleFactor = 1.0;
};

// The one conversion between desktop pixels (top-left origin of the whole
// desktop, y down) and global points (bottom-left origin of the main screen,
// y up; one point is one pixel). Every backend converts through it, so a
// point means the same in the input monitor, the capture and the windows.
//
// The main screen is the first monitor. Its bottom-left corner is (0, 0) in
// global points; monitors beside, above or below it, of any height, are
// placed around it as they are on the desktop. With no monitor at all the
// conversion leaves points unchanged.
class ScreenLayout {
public:
    ScreenLayout() = default;
    // Main monitor first.
    explicit ScreenLayout(std::vector<DesktopMonitor> monitors) : monitors_(std::move(monitors)) {}

    const std::vector<DesktopMonitor>& monitors() const { return monitors_; }
    bool empty() const { return monitors_.empty(); }

    Point toGlobalPoint(Point desktop) const {
        if (empty()) return desktop;
        const Rect& main = monitors_.front().frame;
        return {desktop.x - main.minX(), main.maxY() - desktop.y};
    }
    Point toX11(Point global) const {
        if (empty()) return global;
        const Rect& main = monitors_.front().frame;
        return {global.x + main.minX(), main.maxY() - global.y};
    }
    // A desktop rectangle (origin at its top left) as a global one (origin at
    // its bottom left), and back.
    Rect toGlobalRect(const Rect& desktop) const {
        if (empty()) return desktop;
        Point bottomLeft = toGlobalPoint({desktop.minX(), desktop.maxY()});
        return {bottomLeft, desktop.size};
    }
    Rect toX11Rect(const Rect& global) const {
        if (empty()) return global;
        Point topLeft = toX11({global.minX(), global.maxY()});
        return {topLeft, global.size};
    }

    // The monitors as screens in global points, main screen first.
    std::vector<Screen> screens() const {
        std::vector<Screen> result;
        for (const auto& m : monitors_) result.push_back({toGlobalRect(m.frame), toGlobalRect(m.workArea), m.scaleFactor});
        return result;
    }

private:
    std::vector<DesktopMonitor> monitors_;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The monitors as they are now.
    virtual ScreenLayout layout() = 0;
    // The main screen (the one whose bottom-left corner is the origin) first.
    std::vector<Screen> screens() { return layout().screens(); }
};

}  // namespace tralivo

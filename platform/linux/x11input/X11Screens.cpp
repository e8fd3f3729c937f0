#include "platform/linux/x11input/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

namespace tralivo::native {

bool X11Screens::openToolkitDisplayForTesting() { return gdk_init_check(nullptr, nullptr); }

X11Screens::X11Screens() : display_(x11::openDisplay()) {}

namespace {

// _NET_WORKAREA of the first desktop: what the panels leave to windows.
std::optional<Rect> desktopWorkArea(Display* d) {
    auto area = x11::property32(d, DefaultRootWindow(d), x11::atom(d, "_NET_WORKAREA"), XA_CARDINAL);
    if (!area || area->size() < 4) return std::nullopt;
    return Rect{{double((*area)[0]), double((*area)[1])}, {double((*area)[2]), double((*area)[3])}};
}

// The part of a monitor the desktop leaves to windows, or the whole monitor
// when nobody says.
Rect workArea(const std::optional<Rect>& desktopArea, const Rect& frame) {
    if (!desktopArea) return frame;
    const Rect& work = *desktopArea;
    double minX = std::max(frame.minX(), work.minX()), maxX = std::min(frame.maxX(), work.maxX());
    double minY = std::max(frame.minY(), work.minY()), maxY = std::min(frame.maxY(), work.maxY());
    if (maxX <= minX || maxY <= minY) return frame;
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

// GDK's window scale when a GTK program has opened its display (one factor for
// every monitor on X11), else 1.
double toolkitScale() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return 1.0;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk);
    if (!monitor && gdk_display_get_n_monitors(gdk) > 0) monitor = gdk_display_get_monitor(gdk, 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
}

}  // namespace

ScreenLayout screenLayoutOf(_XDisplay* d) {
    if (!d) return {};
    Window root = DefaultRootWindow(d);
    const double scale = toolkitScale();
    const auto area = desktopWorkArea(d);
    std::vector<DesktopMonitor> monitors;

    // RandR 1.5 monitors, the primary one first, the others in RandR's order.
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        x11::ErrorTrap trap(d);
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &count);
        for (int i = 0; list && i < count; ++i) {
            if (list[i].width <= 0 || list[i].height <= 0) continue;
            Rect frame{{double(list[i].x), double(list[i].y)}, {double(list[i].width), double(list[i].height)}};
            DesktopMonitor monitor{frame, workArea(area, frame), scale};
            if (list[i].primary)
                monitors.insert(monitors.begin(), monitor);
            else
                monitors.push_back(monitor);
        }
        if (list) XRRFreeMonitors(list);
    }
    if (!monitors.empty()) return ScreenLayout(std::move(monitors));

    // No RandR: the X screen is one monitor.
    XWindowAttributes attributes{};
    {
        x11::ErrorTrap trap(d);
        XGetWindowAttributes(d, root, &attributes);
    }
    int width = attributes.width ? attributes.width : DisplayWidth(d, DefaultScreen(d));
    int height = attributes.height ? attributes.height : DisplayHeight(d, DefaultScreen(d));
    Rect frame{{0, 0}, {double(width), double(height)}};
    return ScreenLayout({DesktopMonitor{frame, workArea(area, frame), scale}});
}

ScreenLayout X11Screens::layout() { return screenLayoutOf(display_.get()); }

}  // namespace tralivo::native

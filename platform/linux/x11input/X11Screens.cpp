#include "platform/linux/x11input/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace tralivo::native {

Rect globalRectFromX11(int x, int y, int width, int height, int rootHeight) {
    return Rect{{static_cast<double>(x), static_cast<double>(rootHeight - (y + height))},
                {static_cast<double>(width), static_cast<double>(height)}};
}

bool X11Screens::openToolkitDisplayForTesting() { return gdk_init_check(nullptr, nullptr); }

X11Screens::X11Screens() : display_(x11::openDisplay()) {}

namespace {

// The part of frame the desktop leaves to windows (_NET_WORKAREA of the first
// desktop, in root coordinates), or frame itself when nobody says.
Rect workArea(Display* d, const Rect& frame, int rootHeight) {
    auto area = x11::property32(d, DefaultRootWindow(d), x11::atom(d, "_NET_WORKAREA"), XA_CARDINAL);
    if (!area || area->size() < 4) return frame;
    Rect work = globalRectFromX11((*area)[0], (*area)[1], (*area)[2], (*area)[3], rootHeight);
    double minX = std::max(frame.minX(), work.minX()), maxX = std::min(frame.maxX(), work.maxX());
    double minY = std::max(frame.minY(), work.minY()), maxY = std::min(frame.maxY(), work.maxY());
    if (maxX <= minX || maxY <= minY) return frame;
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace

std::vector<Screen> X11Screens::screens() {
    std::vector<Screen> result;
    if (!display_) return result;
    Display* d = display_.get();
    XWindowAttributes root{};
    {
        x11::ErrorTrap trap(d);
        XGetWindowAttributes(d, DefaultRootWindow(d), &root);
    }
    int rootWidth = root.width ? root.width : DisplayWidth(d, DefaultScreen(d));
    int rootHeight = root.height ? root.height : DisplayHeight(d, DefaultScreen(d));

    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk && GDK_IS_X11_DISPLAY(gdk)) {
        GdkMonitor* primary = gdk_display_get_primary_monitor(gdk);
        int n = gdk_display_get_n_monitors(gdk);
        for (int i = -1; i < n; ++i) {
            // The primary monitor first, then the others in GDK's order.
            GdkMonitor* monitor = i < 0 ? primary : gdk_display_get_monitor(gdk, i);
            if (!monitor || (i >= 0 && monitor == primary)) continue;
            int scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle g, w;
            gdk_monitor_get_geometry(monitor, &g);
            gdk_monitor_get_workarea(monitor, &w);
            // GDK speaks in application pixels; X in device pixels.
            Screen screen;
            screen.frame = globalRectFromX11(g.x * scale, g.y * scale, g.width * scale, g.height * scale, rootHeight);
            screen.visibleFrame =
                globalRectFromX11(w.x * scale, w.y * scale, w.width * scale, w.height * scale, rootHeight);
            screen.scaleFactor = scale;
            result.push_back(screen);
        }
        if (!result.empty()) return result;
    }

    Screen screen;
    screen.frame = Rect{{0, 0}, {static_cast<double>(rootWidth), static_cast<double>(rootHeight)}};
    screen.visibleFrame = workArea(d, screen.frame, rootHeight);
    result.push_back(screen);
    return result;
}

}  // namespace tralivo::native

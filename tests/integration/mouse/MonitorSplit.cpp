// Xlib stays in this file: its macros clash with the project's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "tests/integration/mouse/MonitorSplit.h"

namespace tralivo::testing {

namespace {

// Name prefix of every monitor made here. removeTestMonitors deletes exactly those whose atom name
// starts with it and leaves other monitors alone.
constexpr const char* kPrefix = "TRALIVO-TEST-";

}  // namespace

bool splitScreenIntoMonitors(const std::vector<MonitorSpec>& monitors) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root = DefaultRootWindow(d);
    int major = 0, minor = 0;
    // Monitors need RandR 1.5. An older server, missing screen resources or no output make the
    // function return false, and the loop then sets nothing.
    bool ok = XRRQueryVersion(d, &major, &minor) && (major > 1 || minor >= 5);
    XRRScreenResources* resources = ok ? XRRGetScreenResources(d, root) : nullptr;
    ok = resources && resources->noutput > 0;
    for (std::size_t i = 0; ok && i < monitors.size(); ++i) {
        // The first one takes over the output, so that the server's own
        // monitor for it (the whole screen) steps aside.
        XRRMonitorInfo* info = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
        info->name = XInternAtom(d, (kPrefix + std::to_string(i)).c_str(), False);
        info->primary = monitors[i].primary;
        info->automatic = False;
        info->x = monitors[i].x;
        info->y = monitors[i].y;
        info->width = monitors[i].width;
        info->height = monitors[i].height;
        // Physical size is a quarter of the pixel size; for example, 640 pixels give 160
        // millimetres.
        info->mwidth = monitors[i].width / 4;
        info->mheight = monitors[i].height / 4;
        if (i == 0) info->outputs[0] = resources->outputs[0];
        XRRSetMonitor(d, root, info);
        XRRFreeMonitors(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    // XSync makes the server apply the requests before the display is closed and the caller reads
    // the monitors.
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

void removeTestMonitors() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window root = DefaultRootWindow(d);
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, root, False, &count);
    for (int i = 0; list && i < count; ++i) {
        char* name = XGetAtomName(d, list[i].name);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (name && std::string(name).rfind(kPrefix, 0) == 0) XRRDeleteMonitor(d, root, list[i].name);
        if (name) XFree(name);
    }
    if (list) XRRFreeMonitors(list);
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace tralivo::testing

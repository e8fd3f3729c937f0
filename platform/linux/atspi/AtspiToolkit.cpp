#include "platform/linux/atspi/AtspiToolkit.h"

#include <atspi/atspi.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/x11input/X11Support.h"

namespace tralivo::native {

namespace {

GRef<AtspiAccessible> applicationRoot(AtspiAccessible* a) {
    // Only the application's root answers for the toolkit (GTK 4's elements
    // do not); libatspi keeps the answer with the application after the first
    // call, so there is no round trip per element.
    auto* object = ATSPI_OBJECT(a);
    GRef<AtspiAccessible> root;
    if (object && object->app && object->app->root) {
        root = GRef<AtspiAccessible>::retain(object->app->root);
    } else {
        GError* appError = nullptr;
        root = GRef<AtspiAccessible>::adopt(atspi_accessible_get_application(a, &appError));
        GErrorPtr owned(appError);
        if (owned) return {};
    }
    return root;
}

bool toolkitIs(AtspiAccessible* a, const char* toolkit) {
    GError* raw = nullptr;
    GCharPtr name(atspi_accessible_get_toolkit_name(a, &raw));
    GErrorPtr error(raw);
    return !error && name && g_ascii_strcasecmp(name.get(), toolkit) == 0;
}

}  // namespace

bool isGtk4(AtspiAccessible* a) {
    if (!a) return false;
    auto root = applicationRoot(a);
    if (!root) return false;
    a = root.get();
    if (!toolkitIs(a, "GTK")) return false;
    GError* raw = nullptr;
    GCharPtr version(atspi_accessible_get_toolkit_version(a, &raw));
    GErrorPtr error(raw);
    return !error && version && g_str_has_prefix(version.get(), "4.");
}

bool isQt(AtspiAccessible* a) {
    if (!a) return false;
    auto root = applicationRoot(a);
    return root && toolkitIs(root.get(), "Qt");
}

bool isShowing(AtspiAccessible* a, AtspiStateSet* states) {
    if (!states) return false;
    if (atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) return true;
    return atspi_state_set_contains(states, ATSPI_STATE_VISIBLE) && isGtk4(a);
}

namespace {

constexpr int kMaxDepth = 64;

// The window (frame, dialog…) a belongs to: the ancestor whose parent is the
// application.
GRef<AtspiAccessible> topLevelOf(AtspiAccessible* a) {
    auto e = GRef<AtspiAccessible>::retain(a);
    for (int i = 0; e && i < kMaxDepth; ++i) {
        GError* raw = nullptr;
        auto parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(e.get(), &raw));
        GErrorPtr error(raw);
        if (error || !parent) return {};
        raw = nullptr;
        AtspiRole role = atspi_accessible_get_role(parent.get(), &raw);
        error.reset(raw);
        if (error) return {};
        if (role == ATSPI_ROLE_APPLICATION) return e;
        e = parent;
    }
    return {};
}

// The top-level client windows of the display: the window manager's list,
// else the root's children.
std::vector<Window> clientWindows(Display* d) {
    Window root = DefaultRootWindow(d);
    if (auto list = x11::property32(d, root, x11::atom(d, "_NET_CLIENT_LIST"), XA_WINDOW))
        return std::vector<Window>(list->begin(), list->end());
    std::vector<Window> out;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
        out.assign(children, children + count);
        if (children) XFree(children);
    }
    return out;
}

// An element's identity on the bus: its application's bus name and its path.
std::string keyOf(AtspiAccessible* a) {
    auto* object = ATSPI_OBJECT(a);
    if (!object || !object->app || !object->app->bus_name || !object->path) return {};
    return std::string(object->app->bus_name) + object->path;
}

// Climbing to the window costs a round trip per level and GTK 4 keeps no
// cache: each element's window is remembered (elements do not change
// windows), each window's position for a moment (windows move).
struct OffsetCache {
    static constexpr std::size_t kMaxElements = 8192;
    static constexpr auto kPositionLifetime = std::chrono::milliseconds(300);
    struct Position {
        ScreenOffset offset;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex;
    std::map<std::string, GRef<AtspiAccessible>> windowOf;
    std::map<std::string, Position> positions;
};

OffsetCache& offsetCache() {
    static OffsetCache cache;
    return cache;
}

ScreenOffset windowPosition(AtspiAccessible* top);

}  // namespace

ScreenOffset screenOffset(AtspiAccessible* a) {
    if (!isGtk4(a)) return {};
    OffsetCache& cache = offsetCache();
    const std::string key = keyOf(a);
    GRef<AtspiAccessible> top;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.windowOf.find(key); it != cache.windowOf.end()) top = it->second;
    }
    if (!top) {
        top = topLevelOf(a);
        if (!top) return {};
        std::lock_guard lock(cache.mutex);
        if (cache.windowOf.size() >= OffsetCache::kMaxElements) cache.windowOf.clear();
        if (!key.empty()) cache.windowOf[key] = top;
    }
    const std::string topKey = keyOf(top.get());
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.positions.find(topKey); it != cache.positions.end() && now < it->second.until)
            return it->second.offset;
    }
    ScreenOffset offset = windowPosition(top.get());
    std::lock_guard lock(cache.mutex);
    if (cache.positions.size() >= OffsetCache::kMaxElements) cache.positions.clear();
    cache.positions[topKey] = {offset, now + OffsetCache::kPositionLifetime};
    return offset;
}

namespace {

// The position on the X display of the window whose accessible is top.
ScreenOffset windowPosition(AtspiAccessible* top) {
    GError* raw = nullptr;
    guint pid = atspi_accessible_get_process_id(top, &raw);
    GErrorPtr error(raw);
    if (error) return {};
    raw = nullptr;
    GCharPtr title(atspi_accessible_get_name(top, &raw));
    error.reset(raw);
    std::string name = title ? title.get() : "";

    // One connection of our own for these lookups, kept open.
    static std::mutex mutex;
    static x11::DisplayPtr display = x11::openDisplay();
    std::lock_guard lock(mutex);
    Display* d = display.get();
    if (!d) return {};
    x11::ErrorTrap trap(d);
    Window found = 0;
    int candidates = 0;
    for (Window w : clientWindows(d)) {
        auto windowPid = x11::cardinalProperty(d, w, "_NET_WM_PID");
        if (!windowPid || *windowPid != static_cast<long>(pid)) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) continue;
        ++candidates;
        auto windowName = x11::textProperty(d, w, "_NET_WM_NAME");
        if (!windowName) windowName = x11::textProperty(d, w, "WM_NAME");
        if (windowName && *windowName == name) {
            found = w;
            break;
        }
        if (candidates == 1) found = w;
    }
    if (!found) return {};
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, found, DefaultRootWindow(d), 0, 0, &x, &y, &child) || trap.failed()) return {};
    return {x, y};
}

}  // namespace

}  // namespace tralivo::native

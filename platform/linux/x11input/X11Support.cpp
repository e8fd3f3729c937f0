#include "platform/linux/x11input/X11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tralivo::native::x11 {

ErrorTrap::ErrorTrap(Display* display) : trap_(display) {}

bool ErrorTrap::failed() { return trap_.sync() != 0; }

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

struct XFreeDeleter {
    void operator()(unsigned char* p) const {
        if (p) XFree(p);
    }
};

// Reads a whole property of the given format; items come back as Xlib stores them.
template <typename T>
std::optional<std::vector<T>> readProperty(Display* d, Window w, Atom property, Atom type, int format) {
    if (!w) return std::nullopt;
    ErrorTrap trap(d);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    int status = XGetWindowProperty(d, w, property, 0, 1 << 24, False, type, &actualType, &actualFormat, &count,
                                    &remaining, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (trap.failed() || status != Success || actualType == None || actualFormat != format || !data)
        return std::nullopt;
    if (type != AnyPropertyType && actualType != type) return std::nullopt;
    const T* items = reinterpret_cast<const T*>(data.get());
    return std::vector<T>(items, items + count);
}

}  // namespace

std::optional<std::vector<unsigned char>> property8(Display* d, Window w, Atom property, Atom type) {
    return readProperty<unsigned char>(d, w, property, type, 8);
}

std::optional<std::vector<long>> property32(Display* d, Window w, Atom property, Atom type) {
    return readProperty<long>(d, w, property, type, 32);
}

std::optional<Window> windowProperty(Display* d, Window w, const char* property) {
    auto items = property32(d, w, atom(d, property), XA_WINDOW);
    if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
    return static_cast<Window>((*items)[0]);
}

std::optional<long> cardinalProperty(Display* d, Window w, const char* property) {
    auto items = property32(d, w, atom(d, property), XA_CARDINAL);
    if (!items || items->empty()) return std::nullopt;
    return (*items)[0];
}

std::optional<std::string> textProperty(Display* d, Window w, const char* property) {
    Atom name = atom(d, property);
    auto bytes = property8(d, w, name, atom(d, "UTF8_STRING"));
    if (!bytes) bytes = property8(d, w, name, XA_STRING);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::optional<WindowClass> windowClass(Display* d, Window w) {
    auto bytes = property8(d, w, XA_WM_CLASS, XA_STRING);
    if (!bytes || bytes->empty()) return std::nullopt;
    // Two NUL-terminated strings: instance, then class.
    std::string all(bytes->begin(), bytes->end());
    WindowClass result;
    std::size_t nul = all.find('\0');
    result.instance = all.substr(0, nul);
    if (nul != std::string::npos) {
        std::string rest = all.substr(nul + 1);
        result.className = rest.substr(0, rest.find('\0'));
    }
    return result;
}

bool windowManagerRuns(Display* d) {
    auto check = windowProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
    if (!check) return false;
    // A stale property left by a window manager that has gone points nowhere.
    auto self = windowProperty(d, *check, "_NET_SUPPORTING_WM_CHECK");
    return self && *self == *check;
}

}  // namespace tralivo::native::x11

#pragma once

// Xlib stays out of headers: its macros (None, Bool, Status, Success…) clash
// with our names. Handles are declared here as Xlib declares them, so that a
// .cpp that includes <X11/Xlib.h> as well sees one and the same type.
#include "platform/linux/x11util/X11Display.h"
#include "platform/linux/x11util/X11ErrorTrap.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tralivo::native::x11 {

using native::X11ErrorTrap;

// Xlib's XID, Window and Atom are all unsigned long.
using Window = unsigned long;
using Atom = unsigned long;


// Collects the X errors of one display while it lives, instead of letting
// Xlib's default handler end the process: windows of other programs may vanish
// between two requests. One error handler serves the whole process (see
// X11ErrorTrap), so traps on several threads and connections do not disturb
// each other.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server's answer to every request so far and says whether
    // any of them failed.
    bool failed();

private:
    X11ErrorTrap trap_;
};

Atom atom(Display* display, const char* name);

// A property's items (8, 16 or 32 bits each, the latter as longs as Xlib
// hands them over). Nothing when absent, of another type, or the window is gone.
std::optional<std::vector<unsigned char>> property8(Display* d, Window w, Atom property, Atom type);
std::optional<std::vector<long>> property32(Display* d, Window w, Atom property, Atom type);
std::optional<Window> windowProperty(Display* d, Window w, const char* property);
std::optional<long> cardinalProperty(Display* d, Window w, const char* property);
// A UTF8_STRING (or STRING) property as text.
std::optional<std::string> textProperty(Display* d, Window w, const char* property);

// WM_CLASS: instance and class names.
struct WindowClass {
    std::string instance;
    std::string className;
};
std::optional<WindowClass> windowClass(Display* d, Window w);

// Whether an EWMH window manager runs (it announces itself on the root window).
bool windowManagerRuns(Display* d);

}  // namespace tralivo::native::x11

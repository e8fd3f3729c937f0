// Xlib stays in this file: its macros (None, Bool, Status) clash with the
// project's names elsewhere.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11util/X11ErrorTrap.h"

namespace tralivo::testing {

// The X error another client gets when it grabs Control+Alt+T on the root
// window (0: the grab succeeded and was given back).
int grabErrorForControlAltT() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    Window root = DefaultRootWindow(display);
    KeyCode key = XKeysymToKeycode(display, XK_t);
    int error = 0;
    {
        native::X11ErrorTrap trap(display);
        XGrabKey(display, key, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
        error = trap.sync();
    }
    if (error == 0) XUngrabKey(display, key, ControlMask | Mod1Mask, root);
    XCloseDisplay(display);
    return error;
}

int badAccessCode() { return BadAccess; }

// Whether the display says it has the XInput extension.
bool displayHasXInput() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    bool has = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    XCloseDisplay(display);
    return has;
}

}  // namespace tralivo::testing

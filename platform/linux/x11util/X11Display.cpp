#include "platform/linux/x11util/X11Display.h"

#include <X11/Xlib.h>

namespace tralivo::native::x11 {

void DisplayCloser::operator()(Display* d) const {
    if (d) XCloseDisplay(d);
}

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

}  // namespace tralivo::native::x11

#pragma once

// Where the user works: the applications on the bus, their windows, the
// focused element, and the element at a point.

#include <vector>

#include "platform/linux/atspi/AtspiCalls.h"

namespace tralivo::native::atspi {

// The applications on the accessibility bus, this process and those that
// timed out left out.
std::vector<Acc> applications(Context& c);
std::vector<Acc> showingWindows(Context& c, AtspiAccessible* app);
Acc activeWindow(Context& c, AtspiAccessible* app);
// The focused element of a window: one collection query, or a walk of at
// most kMaxWalk elements for toolkits without the collection interface.
Acc focusedIn(Context& c, AtspiAccessible* window);
// The window an application works in: its active one, else its only
// showing one (without a window manager nothing is active until focused).
Acc focusedWindowOf(Context& c, AtspiAccessible* app);
Acc focusedElementOf(Context& c, AtspiAccessible* app);
Acc applicationOf(Context& c, AtspiAccessible* a);
// The deepest element at (x, y) (screen coordinates) under a (HitTesting.h).
Acc deepestAt(Context& c, Acc a, int x, int y);

}  // namespace tralivo::native::atspi

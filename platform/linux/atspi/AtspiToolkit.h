#pragma once

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiStateSet AtspiStateSet;

namespace tralivo::native {

// What differs between toolkits on the accessibility bus.
//
// GTK 4 marks what is on screen VISIBLE and never SHOWING, has no Collection
// interface, and gives extents relative to the window (on X11 it does not
// know where its window is).
bool isGtk4(AtspiAccessible* a);

// Qt 5 has no Collection interface either, and no Document interface: a web
// document there gives no address.
bool isQt(AtspiAccessible* a);

// Whether a, with these states, is on screen: SHOWING, or VISIBLE in GTK 4.
bool isShowing(AtspiAccessible* a, AtspiStateSet* states);

// What to add to a's extents to have them in screen coordinates: for GTK 4
// the position of its window on the X display (found by the application's
// process id and the window's title), nothing for the other toolkits.
struct ScreenOffset {
    int x = 0;
    int y = 0;
};
ScreenOffset screenOffset(AtspiAccessible* a);

}  // namespace tralivo::native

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

// Whether a, with these states, is on screen: SHOWING, or VISIBLE in GTK 4.
bool isShowing(AtspiAccessible* a, AtspiStateSet* states);

}  // namespace tralivo::native

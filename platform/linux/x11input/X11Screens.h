#pragma once

#include <vector>

#include "platform/api/Screens.h"
#include "platform/linux/x11input/X11Support.h"

typedef struct _XDisplay Display;

namespace tralivo::native {

// The monitors of the X display as RandR 1.5 reports them (what GDK shows),
// the primary one first; without RandR the X screen is one monitor. Read on
// every call: monitors come and go. Empty without a display.
ScreenLayout screenLayoutOf(Display* display);

// The Screens role on X11: screenLayoutOf on a connection of its own.
class X11Screens final : public Screens {
public:
    // With no X display the layout is empty.
    X11Screens();
    ScreenLayout layout() override;

    // Opens GDK's display as a GTK program would have, so that the scale
    // factor comes from GDK.
    static bool openToolkitDisplayForTesting();

private:
    x11::DisplayPtr display_;
};

}  // namespace tralivo::native

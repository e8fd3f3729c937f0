#pragma once

#include <vector>

#include "platform/api/Screens.h"
#include "platform/linux/x11input/X11Support.h"

namespace tralivo::native {

// The screens of the X display, in global points (one X pixel each) with the
// origin at the bottom left of the X screen. Monitors come from GDK when the
// program has opened its display; otherwise the X screen is one screen.
// Frames are read on every call: monitors come and go.
class X11Screens final : public Screens {
public:
    // With no X display the list is empty.
    X11Screens();
    std::vector<Screen> screens() override;

    // Opens GDK's display as a GTK program would have, so that monitors come from GDK.
    static bool openToolkitDisplayForTesting();

private:
    x11::DisplayPtr display_;
};

// Converts an X rectangle (top-left origin, y down) to a global frame.
Rect globalRectFromX11(int x, int y, int width, int height, int rootHeight);

}  // namespace tralivo::native

#pragma once

#include <optional>
#include <string>

#include "base/Geometry.h"

namespace tralivo {

// The main window's size and colour rules, as pure functions of what the
// desktop reports.
struct WindowGeometry {
    static constexpr double minWidth = 480;
    static constexpr double maxWidth = 540;
    static constexpr double minHeight = 680;
    static constexpr double widthWindowForSettings = 960;

    static constexpr const char* mainColor = "#f0f2f5";
    static constexpr const char* mainDarkColor = "#171717";
    static constexpr const char* titleColor = "#3B4C55";
    static constexpr const char* titleDarkColor = "#CECECE";

    // The window's width on a main screen this wide: the settings width when
    // wide; otherwise a third of the screen kept between minWidth and
    // maxWidth, doubled when x2.
    static double windowWidth(double screenWidth, bool x2, bool wide);

    // Where a window with this frame goes so that its origin lies within the
    // visible frame and its right edge does not pass it. Only the origin is
    // tested vertically.
    static Point keepOnScreen(const Rect& window, const Rect& visibleFrame);

    // The background: the stored colour when there is one, else the scheme's.
    static std::string currentBackground(const std::optional<std::string>& stored, bool dark);
    // The title's colour: the dark one exactly when the background is the
    // dark default.
    static std::string titleColourFor(const std::string& background);
};

}  // namespace tralivo

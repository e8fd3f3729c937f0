#include "Tralivo/WindowGeometry.h"

#include <algorithm>

namespace tralivo {

double WindowGeometry::windowWidth(double screenWidth, bool x2, bool wide) {
    if (wide) return widthWindowForSettings;
    double width = std::clamp(screenWidth / 3, minWidth, maxWidth);
    return x2 ? width * 2 : width;
}

Point WindowGeometry::keepOnScreen(const Rect& window, const Rect& visibleFrame) {
    Point origin = window.origin;
    if (window.maxX() > visibleFrame.maxX())
        origin.x = visibleFrame.maxX() - window.size.width;
    else if (window.minX() < visibleFrame.minX())
        origin.x = visibleFrame.minX();
    if (window.minY() < visibleFrame.minY())
        origin.y = visibleFrame.minY();
    else if (window.minY() > visibleFrame.maxY())
        origin.y = visibleFrame.maxY();
    return origin;
}

std::string WindowGeometry::currentBackground(const std::optional<std::string>& stored, bool dark) {
    if (stored) return *stored;
    return dark ? mainDarkColor : mainColor;
}

std::string WindowGeometry::titleColourFor(const std::string& background) {
    return background == mainDarkColor ? titleDarkColor : titleColor;
}

}  // namespace tralivo

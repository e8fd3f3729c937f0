#pragma once

#include <vector>

#include "common/base/Geometry.h"

namespace tralivo {

struct Screen {
    Rect frame;         // global points, bottom-left origin
    Rect visibleFrame;  // without panels and docks
    double scaleFactor = 1.0;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The main screen (the one whose bottom-left corner is the origin) first.
    virtual std::vector<Screen> screens() = 0;
};

}  // namespace tralivo

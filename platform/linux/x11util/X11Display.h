#pragma once

#include <memory>

typedef struct _XDisplay Display;

namespace tralivo::native::x11 {

struct DisplayCloser {
    void operator()(Display* d) const;
};
// A connection of our own, closed with its owner. Backends hold X
// connections only through this.
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to $DISPLAY; null when there is none.
DisplayPtr openDisplay();

}  // namespace tralivo::native::x11

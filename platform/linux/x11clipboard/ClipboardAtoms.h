#pragma once

// What the clipboard's two connections share: the atoms they use, the names
// of atoms, and how long is left until a deadline.

#include <chrono>
#include <string>

#include "platform/linux/x11util/X11Display.h"

namespace tralivo::native::clipboard {

struct Atoms {
    unsigned long clipboard, primary, targets, multiple, timestamp, incr, utf8String, text, ownTime, transfer;
    explicit Atoms(Display* d);
};

// An atom's name; empty for None or an atom the server does not know.
std::string atomName(Display* display, unsigned long atom);

using SteadyClock = std::chrono::steady_clock;
// Milliseconds until deadline, 0 once it has passed.
int msUntil(SteadyClock::time_point deadline);

}  // namespace tralivo::native::clipboard

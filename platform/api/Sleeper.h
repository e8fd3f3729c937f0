#pragma once

#include "platform/api/TaskRunner.h"

namespace tralivo {

// A blocking wait of the calling thread, for the few places that must block
// (the copy fallback waits for the other application to fill the clipboard).
// The simulated desktop records the wait and lets the test act during it.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepFor(Duration d) = 0;
};

}  // namespace tralivo

#pragma once

#include <functional>

#include "platform/api/Workspace.h"

namespace tralivo {

// Tells which application the user brings forward: the desktop's active
// window changing to a window of another application.
class ActivationMonitor {
public:
    using Handler = std::function<void(const RunningApplication&)>;
    virtual ~ActivationMonitor() = default;
    // handler runs on the main thread for every activation from now on.
    // Observers live as long as the object.
    virtual void observeActivations(Handler handler) = 0;
};

}  // namespace tralivo

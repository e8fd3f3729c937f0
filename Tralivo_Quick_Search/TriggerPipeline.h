#pragma once

#include <atomic>

#include "Tralivo_Quick_Search/EventHandlerType.h"

namespace tralivo {

// Decides, for every gesture and every press of the shortcut, whether the
// agent offers a translation. The decision itself is not built yet: both
// entries accept their input and offer nothing.
class TriggerPipeline {
public:
    // A mouse gesture, after the settle delay. Main thread.
    void handleGesture(const EventHandlerType& event);
    // The global shortcut or a double copy fired. Main thread for a key
    // combination, the background runner for a double copy.
    void handleShortcut();

    int gesturesSeenForTesting() const { return gestures_; }
    int shortcutsSeenForTesting() const { return shortcuts_; }

private:
    int gestures_ = 0;
    std::atomic<int> shortcuts_{0};
};

}  // namespace tralivo

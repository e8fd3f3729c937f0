#pragma once

#include <atomic>

namespace tralivo {

// Two flags the agent's text capture writes and the double-copy poll reads, on
// different threads: the agent is copying a selection for itself right now, and
// the next clipboard change is the agent's own and must not count as a copy.
struct CopyFlags {
    std::atomic<bool> isCopyInProgress{false};
    std::atomic<bool> skipNextPasteboardChange{false};
};

}  // namespace tralivo

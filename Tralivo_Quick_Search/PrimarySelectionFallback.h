#pragma once

#include <optional>
#include <string>

#include "platform/api/PrimarySelection.h"
#include "platform/api/Workspace.h"

namespace tralivo {

// On X11 a double-clicked or dragged selection is on offer as the PRIMARY
// selection at once, with no copy. Where the accessibility interface finds no
// text, the capture takes PRIMARY instead, but only when it is the selection
// the gesture made: PRIMARY changed after the gesture's button press, and the
// frontmost application owns it. An older selection, or one that another
// program made, is never taken. The clipboard is not touched.
class PrimarySelectionFallback {
public:
    PrimarySelectionFallback(PrimarySelection& primary, Workspace& workspace)
        : primary_(primary), workspace_(workspace) {}

    // The PRIMARY text, when it changed after the press whose change count
    // the caller recorded and the frontmost application owns it.
    std::optional<std::string> selectionMadeSince(long changeCountAtPress);

    // The count to record at a button press.
    long changeCount() { return primary_.changeCount(); }

private:
    PrimarySelection& primary_;
    Workspace& workspace_;
};

}  // namespace tralivo

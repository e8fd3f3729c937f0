/*
 * Returns the primary selection only when it changed after the press (change count strictly
 * greater), the frontmost application's process owns it, and it is non-empty.
 */
#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"

namespace tralivo {

std::optional<std::string> PrimarySelectionFallback::selectionMadeSince(long changeCountAtPress) {
    if (primary_.changeCount() <= changeCountAtPress) return std::nullopt;
    auto owner = primary_.ownerPid();
    auto front = workspace_.frontmostApplication();
    if (!owner || !front || *owner != front->pid) return std::nullopt;
    auto text = primary_.text();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace tralivo

#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "platform/api/Workspace.h"

namespace tralivo {

enum class CopyFallback { off, allowed };

struct CaptureOptions {
    // Where the gesture happened (global points, bottom-left origin); without
    // it only the focused element is asked, as for the shortcut.
    std::optional<Point> at;
    // The copy fallback synthesises Control+C into the frontmost application.
    CopyFallback copy = CopyFallback::off;
    // As recorded at a button press; enables the PRIMARY step.
    std::optional<long> primaryChangeCountAtPress;
};

// What the agent would capture from the frontmost application now, in the
// order the trigger pipeline asks: the application, its focused window, the
// text and the route that found it, then the page address, the reading state
// and the sentence. Absent facts are null.
nlohmann::json captureReport(Accessibility& accessibility, Workspace& workspace, const CaptureOptions& options);

const char* readingStateName(ReadingState state);

}  // namespace tralivo

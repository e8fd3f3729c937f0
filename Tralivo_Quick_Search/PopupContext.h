#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Tralivo_Quick_Search/EventHandlerType.h"
#include "base/Geometry.h"

namespace tralivo {

// The agent-wide record of the current trigger: where it happened, what was
// selected and in which application. The trigger pipeline writes it, the icon
// and the popup read it, and a replacement request from the main application
// names the application to paste into.
struct PopupContext {
    std::optional<EventType> lastEventType;
    std::optional<Point> mouseLocation;
    std::optional<Point> popUpLocation;
    std::optional<Point> mouseTopLocation;
    Eventdirection direction;
    std::string sourceBundleId;
    std::optional<std::string> sourceAppName;
    // The source application's process, where the trigger knew it: on Linux
    // the window to paste into is found from it before falling back to the name.
    std::optional<int> sourcePid;
    std::string windowTitle;
    std::optional<std::string> text;
    std::string sentence;
    std::optional<std::string> pageURL;
    std::optional<std::pair<std::string, double>> detectedLanguage;
    int iconAction = 0;
    std::optional<int> popupKind;
    bool isReadingMode = true;
    bool isPopupOpenedDirectly = false;
};

}  // namespace tralivo

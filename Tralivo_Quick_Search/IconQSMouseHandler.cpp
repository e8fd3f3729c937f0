#include "Tralivo_Quick_Search/IconQSMouseHandler.h"

namespace tralivo {

void IconQSMouseHandler::start() {
    stop();
    // The callback may close the icon and destroy this object; the monitors'
    // handlers therefore call a copy, not the member.
    auto forward = [this](const std::optional<InputEvent>& event) {
        Callback copy = callback;
        if (copy) copy(event);
    };
    auto install = [&](std::optional<GlobalEventMonitor>& slot, std::uint64_t mask) {
        slot.emplace(input_, mask, forward);
        slot->start();
    };
    // Named for the release but watching presses: a click elsewhere dismisses
    // the icon as the button goes down, before that click lands anywhere.
    install(eventHandlerLeftMouseUp, kInputEventMaskLeftMouseDown);
    install(eventHandlerRightMouseUp, kInputEventMaskRightMouseDown);
    install(eventHandlerScroll, kInputEventMaskScrollWheel);
    install(eventHandlerKeyDown, kInputEventMaskKeyDown);
    install(eventHandlerSwipe, kInputEventMaskSwipe);
    install(eventHandlerTouch, kInputEventMaskDirectTouch);
    install(eventHandlerSystemDefined, kInputEventMaskSystemDefined);
    isStarted = true;
}

void IconQSMouseHandler::stop() {
    if (!isStarted) return;
    for (auto* slot : {&eventHandlerLeftMouseUp, &eventHandlerRightMouseUp, &eventHandlerScroll,
                       &eventHandlerKeyDown, &eventHandlerSwipe, &eventHandlerTouch, &eventHandlerSystemDefined})
        slot->reset();
    isStarted = false;
}

int IconQSMouseHandler::installedMonitorCountForTesting() const {
    int n = 0;
    for (const auto* slot : {&eventHandlerLeftMouseUp, &eventHandlerRightMouseUp, &eventHandlerScroll,
                             &eventHandlerKeyDown, &eventHandlerSwipe, &eventHandlerTouch,
                             &eventHandlerSystemDefined})
        if (*slot && (*slot)->isInstalled()) ++n;
    return n;
}

}  // namespace tralivo

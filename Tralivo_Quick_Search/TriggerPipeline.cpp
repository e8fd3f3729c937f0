#include "Tralivo_Quick_Search/TriggerPipeline.h"

namespace tralivo {

void TriggerPipeline::handleGesture(const EventHandlerType&) { ++gestures_; }

void TriggerPipeline::handleShortcut() { ++shortcuts_; }

}  // namespace tralivo

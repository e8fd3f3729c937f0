// The trigger text comes from the settings store, which any program of the
// user may write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/hotkey/TriggerText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tralivo::ParsedTrigger parsed = tralivo::parseTriggerText(text);
    if (parsed.kind == tralivo::ParsedTrigger::Kind::keyCombination && !parsed.keyCode) std::abort();
    if (parsed.kind == tralivo::ParsedTrigger::Kind::doubleCopy && !parsed.isDouble) std::abort();
    for (const auto& component : tralivo::triggerComponents(text))
        if (component.empty() || component.find('+') != std::string::npos) std::abort();
    (void)tralivo::carbonModifierMask(parsed.modifierFlags);
    return 0;
}

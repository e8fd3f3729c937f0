#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tralivo {

// The marker that makes a trigger text a double copy.
inline constexpr std::string_view doubleStr = "double";

// Modifier names of the trigger text and their flags (the ModifierFlag
// values); matched exactly and case-sensitively.
const std::map<std::string, std::uint64_t>& modifierKes();

// A trigger text taken apart: "cmd+shift+t", "cmd+c+double".
struct ParsedTrigger {
    enum class Kind {
        none,            // nothing becomes active
        keyCombination,  // keyCode with modifierFlags is registered
        doubleCopy,      // the clipboard is polled; nothing is registered
    };
    Kind kind = Kind::none;
    // The marker was seen (also when nothing becomes active, as in "t+double").
    bool isDouble = false;
    std::optional<std::uint32_t> keyCode;
    std::uint64_t modifierFlags = 0;
    std::vector<std::string> modifierNames;
};

// Components are separated by "+", empty ones dropped. A component of one
// user-perceived character is a key (ignored when no key has that text), the
// marker is the double copy, and anything else is a modifier name, known or not.
std::vector<std::string> triggerComponents(std::string_view text);
ParsedTrigger parseTriggerText(std::string_view text);

// The mask the Mac hot-key service took for these flags: command 0x100,
// shift 0x200, option 0x800, control 0x1000; other flags are dropped.
std::uint32_t carbonModifierMask(std::uint64_t modifierFlags);

}  // namespace tralivo

/*
 * Splits a trigger text on '+', sorts the parts into a key, the double marker and modifier names,
 * and turns them into a ParsedTrigger. carbonModifierMask converts modifier flags into a separate
 * bit mask.
 */
#include "common/hotkey/TriggerText.h"

#include "common/hotkey/Key.h"
#include "platform/api/KeySynthesizer.h"

namespace tralivo {

// Names are compared exactly, so they must already be lower-case; "control" and "command" are not
// in the table.
const std::map<std::string, std::uint64_t>& modifierKes() {
    static const std::map<std::string, std::uint64_t> table = {
        {"ctrl", kModifierControl}, {"option", kModifierOption}, {"alt", kModifierOption},
        {"cmd", kModifierCommand},  {"shift", kModifierShift},
    };
    return table;
}

std::vector<std::string> triggerComponents(std::string_view text) {
    std::vector<std::string> components;
    std::size_t start = 0;
    // Empty pieces are dropped: "cmd+c+double" gives three parts and "a++b" gives two, and '+'
    // itself can never be a part.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) plus = text.size();
        if (plus > start) components.emplace_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    return components;
}

ParsedTrigger parseTriggerText(std::string_view text) {
    ParsedTrigger parsed;
    std::vector<std::string> components = triggerComponents(text);
    // A text with a single part returns the default ParsedTrigger.
    if (components.size() < 2) return parsed;

    for (const std::string& component : components) {
        // Only one-character parts are looked up as keys, and the last one found wins. A
        // multi-character key name such as "space" or "f1" falls through to the modifier names.
        if (characterCount(component) == 1) {
            if (auto key = keyFromString(component)) parsed.keyCode = carbonKeyCode(*key);
        } else if (component == doubleStr) {
            parsed.isDouble = true;
        } else {
            parsed.modifierNames.push_back(component);
        }
    }
    if (parsed.modifierNames.empty()) return parsed;

    const auto& table = modifierKes();
    for (const std::string& name : parsed.modifierNames) {
        auto it = table.find(name);
        if (it != table.end()) parsed.modifierFlags |= it->second;
    }
    // The double marker wins over the key: "cmd+c+double" becomes doubleCopy with the command
    // flag, whatever keyCode holds.
    if (parsed.isDouble) {
        parsed.kind = ParsedTrigger::Kind::doubleCopy;
        return parsed;
    }
    // Only unknown names: the combination falls back to control plus option.
    if (parsed.modifierFlags == 0) parsed.modifierFlags = kModifierControl | kModifierOption;
    // Without a recognised one-character key, the kind stays as default.
    if (parsed.keyCode) parsed.kind = ParsedTrigger::Kind::keyCombination;
    return parsed;
}

std::uint32_t carbonModifierMask(std::uint64_t flags) {
    std::uint32_t mask = 0;
    if (flags & kModifierCommand) mask |= 0x100;
    if (flags & kModifierShift) mask |= 0x200;
    if (flags & kModifierOption) mask |= 0x800;
    if (flags & kModifierControl) mask |= 0x1000;
    return mask;
}

}  // namespace tralivo

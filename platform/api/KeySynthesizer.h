#pragma once

#include <cstdint>
#include <vector>

namespace tralivo {

// Modifier flags in the core's vocabulary (the values of the key table's
// modifier names). The Linux backend maps command to Super, option to Alt.
enum ModifierFlag : std::uint64_t {
    kModifierShift = 0x20000,
    kModifierControl = 0x40000,
    kModifierOption = 0x80000,
    kModifierCommand = 0x100000,
};

// Synthesised key presses into whatever window has the keyboard focus.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    // One press and release of the key with this virtual key code (the codes of
    // the Key table) with the modifiers held. False when it could not be sent.
    virtual bool postKeyPress(std::uint16_t virtualKeyCode, std::uint64_t modifierFlags) = 0;
};

}  // namespace tralivo

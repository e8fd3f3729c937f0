/*
 * Builds the copy and paste chords for a target kind and posts one through the key synthesizer.
 */
#include "common/hotkey/KeyChords.h"

#include "platform/api/KeySynthesizer.h"

namespace tralivo {
namespace {

// Terminal emulators get Control plus Shift; every other target gets Control alone.
std::uint64_t chordModifiers(TargetApplicationKind target) {
    return target == TargetApplicationKind::terminalEmulator ? (kModifierControl | kModifierShift)
                                                             : kModifierControl;
}

}  // namespace

KeyChord copyChord(TargetApplicationKind target) { return {Key::c, chordModifiers(target)}; }

KeyChord pasteChord(TargetApplicationKind target) { return {Key::v, chordModifiers(target)}; }

bool postChord(KeySynthesizer& keys, const KeyChord& chord) {
    // The key code is narrowed to 16 bits; every code in the key table fits.
    return keys.postKeyPress(static_cast<std::uint16_t>(carbonKeyCode(chord.key)), chord.modifierFlags);
}

}  // namespace tralivo

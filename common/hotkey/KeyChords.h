#pragma once

#include <cstdint>

#include "common/hotkey/Key.h"

namespace tralivo {

class KeySynthesizer;

// Terminal emulators take Control+C as an interrupt and Control+V as a literal
// character; their copy and paste carry Shift as well.
enum class TargetApplicationKind { ordinary, terminalEmulator };

struct KeyChord {
    Key key;
    std::uint64_t modifierFlags;  // ModifierFlag values
    bool operator==(const KeyChord&) const = default;
};

// The platform's copy and paste chords for the application receiving them.
KeyChord copyChord(TargetApplicationKind target);
KeyChord pasteChord(TargetApplicationKind target);

// One press and release of the chord. False when it could not be sent.
bool postChord(KeySynthesizer& keys, const KeyChord& chord);

}  // namespace tralivo

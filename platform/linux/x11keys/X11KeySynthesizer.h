#pragma once

#include <memory>

#include "platform/api/KeySynthesizer.h"

namespace tralivo::native {

// Key presses through the XTest extension: the modifiers go down (command as
// Super, control, option as Alt, shift), then the key, then all come up in
// reverse order. The events come from the server's XTest device: modifiers
// the user still holds on the real keyboard add to the chord, so callers send
// chords once the user has let go of the trigger.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    // Nothing when the display cannot be opened or has no XTest.
    static std::unique_ptr<X11KeySynthesizer> create();
    ~X11KeySynthesizer() override;

    bool postKeyPress(std::uint16_t virtualKeyCode, std::uint64_t modifierFlags) override;

    struct Impl;

private:
    explicit X11KeySynthesizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native

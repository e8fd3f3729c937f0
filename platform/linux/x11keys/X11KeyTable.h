#pragma once

#include <cstdint>

namespace tralivo::native {

// The X keysym of the key with this virtual key code (the codes of the key
// table), as it sits on a US keyboard; 0 for a code with no X equivalent
// (the Mac's fn key, unknown codes).
unsigned long keysymForVirtualKeyCode(std::uint32_t virtualKeyCode);

}  // namespace tralivo::native

typedef struct _XDisplay Display;

namespace tralivo::native {

// The X keycode of that key on this display's keyboard map; 0 when the map
// has no key for it.
unsigned char keycodeForVirtualKeyCode(Display* display, std::uint32_t virtualKeyCode);

// The modifier mask bit (Mod1Mask…) that holds this keysym on the display's
// modifier map; 0 when no modifier holds it.
unsigned int modifierMaskForKeysym(Display* display, unsigned long keysym);

}  // namespace tralivo::native

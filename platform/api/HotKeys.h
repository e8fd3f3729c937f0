#pragma once

#include <cstdint>
#include <functional>

#include "base/Result.h"

namespace tralivo {

using HotKeyId = std::uint64_t;

// System-wide key combinations: a key (a virtual key code of the key table)
// with modifiers (ModifierFlag values) that reach this process whichever
// window has the focus.
class HotKeys {
public:
    enum class Event { pressed, released };
    // Runs on the main thread.
    using Handler = std::function<void(Event)>;

    virtual ~HotKeys() = default;

    // Takes the combination. Fails when the key has no equivalent here or when
    // another program holds the combination already. Safe to call from any thread.
    virtual Result<HotKeyId> registerHotKey(std::uint32_t keyCode, std::uint64_t modifierFlags, Handler handler) = 0;
    // Gives the combination back; its handler is not called again. Unknown ids are ignored.
    virtual void unregisterHotKey(HotKeyId id) = 0;
};

}  // namespace tralivo

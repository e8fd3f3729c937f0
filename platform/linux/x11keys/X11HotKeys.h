#pragma once

#include <memory>

#include "platform/api/HotKeys.h"

typedef struct _GMainContext GMainContext;

namespace tralivo::native {

// Key combinations grabbed on the root window of the X display (XGrabKey),
// with and without Num Lock and Caps Lock, so that the lock state does not
// matter. Command is Super (Mod4), option Alt (Mod1). Events are read on the
// connection's own fd from the GLib main context and handed to the handlers
// there; held keys fire one press and one release (detectable auto-repeat).
class X11HotKeys final : public HotKeys {
public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<X11HotKeys> create(GMainContext* context = nullptr);
    ~X11HotKeys() override;

    Result<HotKeyId> registerHotKey(std::uint32_t keyCode, std::uint64_t modifierFlags, Handler handler) override;
    void unregisterHotKey(HotKeyId id) override;

    struct Impl;

private:
    explicit X11HotKeys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native

#include "platform/linux/x11keys/X11KeySynthesizer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <vector>

#include "platform/linux/x11keys/X11KeyTable.h"
#include "platform/linux/x11util/X11Display.h"
#include "platform/linux/x11util/X11ErrorTrap.h"

namespace tralivo::native {

struct X11KeySynthesizer::Impl {
    x11::DisplayPtr display;
    std::mutex mutex;
};

std::unique_ptr<X11KeySynthesizer> X11KeySynthesizer::create() {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::openDisplay();
    if (!impl->display) return nullptr;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(impl->display.get(), &eventBase, &errorBase, &major, &minor)) return nullptr;
    return std::unique_ptr<X11KeySynthesizer>(new X11KeySynthesizer(std::move(impl)));
}

X11KeySynthesizer::X11KeySynthesizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11KeySynthesizer::~X11KeySynthesizer() = default;

bool X11KeySynthesizer::postKeyPress(std::uint16_t virtualKeyCode, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    Display* display = impl_->display.get();
    KeyCode key = keycodeForVirtualKeyCode(display, virtualKeyCode);
    if (!key) return false;

    std::vector<KeyCode> modifiers;
    auto add = [&](std::uint64_t flag, KeySym keysym) {
        if (!(flags & flag)) return true;
        KeyCode code = XKeysymToKeycode(display, keysym);
        if (!code) return false;
        modifiers.push_back(code);
        return true;
    };
    if (!add(kModifierCommand, XK_Super_L) || !add(kModifierControl, XK_Control_L) ||
        !add(kModifierOption, XK_Alt_L) || !add(kModifierShift, XK_Shift_L))
        return false;

    X11ErrorTrap trap(display);
    for (KeyCode m : modifiers) XTestFakeKeyEvent(display, m, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    return trap.sync() == 0;
}

}  // namespace tralivo::native

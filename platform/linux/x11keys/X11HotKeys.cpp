#include "platform/linux/x11keys/X11HotKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/api/KeySynthesizer.h"
#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/x11keys/X11KeyTable.h"
#include "platform/linux/x11util/X11Display.h"
#include "platform/linux/x11util/X11ErrorTrap.h"
#include "platform/linux/x11util/X11EventSource.h"

namespace tralivo::native {

namespace {
constexpr unsigned int kCombinationMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
}

struct X11HotKeys::Impl final : x11::EventReader {
    struct Entry {
        KeyCode keycode;
        unsigned int mask;
        Handler handler;
    };

    x11::DisplayPtr display;
    Window root = 0;
    unsigned int numLockMask = Mod2Mask;
    std::mutex mutex;  // the connection and the fields below
    std::map<HotKeyId, Entry> entries;
    HotKeyId lastId = 0;
    // The combination each held key was pressed with, so that its release
    // matches even when a modifier was let go first.
    std::map<KeyCode, unsigned int> pressedWith;
    AttachedSource source;
    GMainContext* context = nullptr;  // borrowed: the caller's, or the default one

    // Events read while syncing on another thread sit in Xlib's queue, where
    // the fd no longer shows them: make the main context look again.
    void wakeMainContext() { g_main_context_wakeup(context); }

    ~Impl() { source.reset(); }  // before the connection it reads

    std::vector<unsigned int> lockVariants() const {
        return {0, LockMask, numLockMask, LockMask | numLockMask};
    }

    bool isGrabbedByOtherEntry(KeyCode keycode, unsigned int mask, HotKeyId except) const {
        for (auto& [id, e] : entries)
            if (id != except && e.keycode == keycode && e.mask == mask) return true;
        return false;
    }

    bool hasQueuedEvents() override {
        std::lock_guard lock(mutex);
        return XEventsQueued(display.get(), QueuedAlready) > 0;
    }

    void dispatchEvents() override {
        std::vector<std::pair<HotKeyId, Event>> fired;
        {
            std::lock_guard lock(mutex);
            while (XPending(display.get())) {
                XEvent event;
                XNextEvent(display.get(), &event);
                if (event.type != KeyPress && event.type != KeyRelease) continue;
                KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
                unsigned int mask = event.xkey.state & kCombinationMask;
                if (event.type == KeyPress) {
                    pressedWith[keycode] = mask;
                } else if (auto it = pressedWith.find(keycode); it != pressedWith.end()) {
                    mask = it->second;
                    pressedWith.erase(it);
                }
                Event kind = event.type == KeyPress ? Event::pressed : Event::released;
                for (auto& [id, e] : entries)
                    if (e.keycode == keycode && e.mask == mask) fired.push_back({id, kind});
            }
        }
        for (auto& [id, kind] : fired) {
            Handler handler;
            {
                std::lock_guard lock(mutex);
                auto it = entries.find(id);
                if (it == entries.end()) continue;  // unregistered meanwhile
                handler = it->second.handler;
            }
            if (handler) handler(kind);
        }
    }
};

std::unique_ptr<X11HotKeys> X11HotKeys::create(GMainContext* context) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::openDisplay();
    if (!impl->display) return nullptr;
    impl->root = DefaultRootWindow(impl->display.get());
    // A held key repeats as press, press, … and one release, not as pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display.get(), True, &supported);
    if (unsigned int mask = modifierMaskForKeysym(impl->display.get(), XK_Num_Lock)) impl->numLockMask = mask;

    impl->source = x11::attachEventSource(ConnectionNumber(impl->display.get()), *impl, context, "tralivo X11 hot keys");
    impl->context = context;
    return std::unique_ptr<X11HotKeys>(new X11HotKeys(std::move(impl)));
}

X11HotKeys::X11HotKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11HotKeys::~X11HotKeys() = default;

Result<HotKeyId> X11HotKeys::registerHotKey(std::uint32_t keyCode, std::uint64_t flags, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    Display* display = impl_->display.get();
    KeyCode keycode = keycodeForVirtualKeyCode(display, keyCode);
    if (!keycode) return Error{"no key on this keyboard for key code " + std::to_string(keyCode)};
    unsigned int mask = 0;
    if (flags & kModifierCommand) mask |= Mod4Mask;
    if (flags & kModifierControl) mask |= ControlMask;
    if (flags & kModifierOption) mask |= Mod1Mask;
    if (flags & kModifierShift) mask |= ShiftMask;

    if (!impl_->isGrabbedByOtherEntry(keycode, mask, 0)) {
        X11ErrorTrap trap(display);
        for (unsigned int variant : impl_->lockVariants())
            XGrabKey(display, keycode, mask | variant, impl_->root, False, GrabModeAsync, GrabModeAsync);
        if (int error = trap.sync()) {
            // Ungrabbing only ever releases this client's own grabs.
            for (unsigned int variant : impl_->lockVariants())
                XUngrabKey(display, keycode, mask | variant, impl_->root);
            trap.sync();
            return Error{error == BadAccess ? "combination held by another program"
                                            : "grab refused (X error " + std::to_string(error) + ")"};
        }
    }
    HotKeyId id = ++impl_->lastId;
    impl_->entries[id] = {keycode, mask, std::move(handler)};
    impl_->wakeMainContext();
    return id;
}

void X11HotKeys::unregisterHotKey(HotKeyId id) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->entries.find(id);
    if (it == impl_->entries.end()) return;
    Impl::Entry entry = it->second;
    if (!impl_->isGrabbedByOtherEntry(entry.keycode, entry.mask, id)) {
        X11ErrorTrap trap(impl_->display.get());
        for (unsigned int variant : impl_->lockVariants())
            XUngrabKey(impl_->display.get(), entry.keycode, entry.mask | variant, impl_->root);
        trap.sync();
    }
    impl_->entries.erase(it);
    impl_->wakeMainContext();
}

}  // namespace tralivo::native

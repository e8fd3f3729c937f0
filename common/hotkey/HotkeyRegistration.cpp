/*
 * Runs a one-second reload on the background runner that reads the stored trigger text and, when
 * it differs from the last text handled, registers it with the Hotkey. start() registers the
 * default text at once. Each later reload compares the stored text with oldHotkey under the mutex
 * and calls registerCurrent only on a change.
 */
#include "common/hotkey/HotkeyRegistration.h"

#include <mutex>

#include "base/Log.h"
#include "common/hotkey/Hotkey.h"
#include "common/support/RepeatingTimer.h"
#include "platform/api/AccessibilityPermission.h"

namespace tralivo {

// Shared with the reload ticks, which hold it weakly.
struct HotkeyRegistration::Core {
    explicit Core(Dependencies d) : deps(std::move(d)) {}

    Dependencies deps;
    mutable std::mutex mutex;  // the texts
    std::string hotkey = kDefaultHotkey;
    std::string oldHotkey;

    void reload();
    void registerCurrent();
};

HotkeyRegistration::HotkeyRegistration(Dependencies dependencies)
    : core_(std::make_shared<Core>(std::move(dependencies))) {}

HotkeyRegistration::~HotkeyRegistration() { stop(); }

void HotkeyRegistration::start() {
    // A second start() does nothing while the timer exists.
    if (timer_) return;
    timer_ = std::make_unique<RepeatingTimer>(core_->deps.backgroundRunner, seconds(1.0));
    std::weak_ptr<Core> weak = core_;
    timer_->setEventHandler([weak] {
        if (auto core = weak.lock()) core->reload();
    });
    timer_->resume();
    core_->registerCurrent();
}

void HotkeyRegistration::stop() {
    if (timer_) timer_->stop();
}

std::string HotkeyRegistration::hotkey() const {
    std::lock_guard lock(core_->mutex);
    return core_->hotkey;
}

std::string HotkeyRegistration::oldHotkey() const {
    std::lock_guard lock(core_->mutex);
    return core_->oldHotkey;
}

void HotkeyRegistration::Core::reload() {
    // A missing reader and an absent value both fall back to the default text.
    std::optional<std::string> stored = deps.readStoredHotkey ? deps.readStoredHotkey() : std::nullopt;
    {
        std::lock_guard lock(mutex);
        hotkey = stored.value_or(kDefaultHotkey);
        if (hotkey == oldHotkey) return;
    }
    registerCurrent();
}

void HotkeyRegistration::Core::registerCurrent() {
    std::string text;
    {
        std::lock_guard lock(mutex);
        // Recorded before registering, so a text the desktop refuses is not retried each second;
        // only a different stored text brings another attempt.
        oldHotkey = hotkey;
        text = hotkey;
    }
    deps.hotkey.unregister();
    printLine("🔑 HotKey " + text);
    bool trusted = deps.accessibility.isProcessTrustedWithPrompt();
    // Without accessibility trust, only a text containing "double" is registered; any other text
    // leaves the Hotkey unregistered.
    if (!trusted && text.find("double") == std::string::npos) return;
    if (!text.empty()) {
        deps.hotkey.registerTrigger(text);
        // The callback is set again after each registration.
        deps.hotkey.setCallback(deps.hotkeyAction);
    }
    Log::write(deps.clock.now().iso8601() + " " + text + " " + (deps.hotkey.isDouble() ? "true" : "false"));
}

}  // namespace tralivo

#include "common/hotkey/HotkeyRegistration.h"

#include "common/base/Log.h"
#include "common/hotkey/Hotkey.h"
#include "common/support/RepeatingTimer.h"
#include "platform/api/AccessibilityPermission.h"

namespace tralivo {

HotkeyRegistration::HotkeyRegistration(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The timer dies first, so no reload runs into a half-destroyed object.
HotkeyRegistration::~HotkeyRegistration() { timer_.reset(); }

void HotkeyRegistration::start() {
    if (timer_) return;
    timer_ = std::make_unique<RepeatingTimer>(deps_.backgroundRunner, seconds(1.0));
    timer_->setEventHandler([this] { reload(); });
    timer_->resume();
    registerCurrent();
}

std::string HotkeyRegistration::hotkey() const {
    std::lock_guard lock(mutex_);
    return hotkey_;
}

std::string HotkeyRegistration::oldHotkey() const {
    std::lock_guard lock(mutex_);
    return oldHotkey_;
}

void HotkeyRegistration::reload() {
    std::optional<std::string> stored = deps_.readStoredHotkey ? deps_.readStoredHotkey() : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        hotkey_ = stored.value_or(kDefaultHotkey);
        if (hotkey_ == oldHotkey_) return;
    }
    registerCurrent();
}

void HotkeyRegistration::registerCurrent() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        oldHotkey_ = hotkey_;
        text = hotkey_;
    }
    deps_.hotkey.unregister();
    printLine("🔑 HotKey " + text);
    bool trusted = deps_.accessibility.isProcessTrustedWithPrompt();
    if (!trusted && text.find("double") == std::string::npos) return;
    if (!text.empty()) {
        deps_.hotkey.registerTrigger(text);
        deps_.hotkey.setCallback(deps_.hotkeyAction);
    }
    Log::write(deps_.clock.now().iso8601() + " " + text + " " + (deps_.hotkey.isDouble() ? "true" : "false"));
}

}  // namespace tralivo

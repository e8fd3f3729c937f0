#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/TaskRunner.h"

namespace tralivo {

class AccessibilityPermission;
class Hotkey;
class RepeatingTimer;

// Keeps the agent's Hotkey in step with the "hotkey" setting: reloads the
// text every 1.0 s on the background runner and registers it when it changed.
// The reload holds the registration's state weakly, and stop() (or the
// destructor) returns only once no reload runs: the dependencies need only
// outlive that.
class HotkeyRegistration {
public:
    static constexpr const char* kDefaultHotkey = "cmd+c+double";

    struct Dependencies {
        Hotkey& hotkey;
        AccessibilityPermission& accessibility;
        TaskRunner& backgroundRunner;
        Clock& clock;
        // The stored "hotkey" text; nothing when the settings or the key are missing.
        std::function<std::optional<std::string>()> readStoredHotkey;
        // What a fired trigger does.
        std::function<void()> hotkeyAction;
    };

    explicit HotkeyRegistration(Dependencies dependencies);
    ~HotkeyRegistration();

    // Starts the reload timer, then registers the default text without reading
    // the settings: a stored text takes effect at the first reload, 1.0 s later.
    void start();
    // Ends the reloads; waits for one under way on another thread.
    void stop();

    std::string hotkey() const;
    std::string oldHotkey() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::unique_ptr<RepeatingTimer> timer_;
};

}  // namespace tralivo

#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "Tralivo_Quick_Search/BrowserExtension.h"
#include "Tralivo_Quick_Search/LanguageDetectionService.h"
#include "Tralivo_Quick_Search/MouseHandler.h"
#include "Tralivo_Quick_Search/PopupContext.h"
#include "Tralivo_Quick_Search/PopupPresenter.h"
#include "Tralivo_Quick_Search/SelectionCapture.h"
#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"
#include "Tralivo_Quick_Search/TriggerPipeline.h"
#include "base/Lifetime.h"
#include "common/hotkey/Hotkey.h"
#include "common/hotkey/HotkeyRegistration.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/support/CopyFlags.h"
#include "common/support/RepeatingTimer.h"
#include "platform/api/AccessibilityPermission.h"
#include "platform/api/HotKeys.h"
#include "platform/api/HttpClient.h"
#include "platform/api/IconWindow.h"
#include "platform/api/InputMonitor.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/api/NotificationCenter.h"
#include "platform/api/Pasteboard.h"
#include "platform/api/PrimarySelection.h"
#include "platform/api/Screens.h"
#include "platform/api/SettingsStore.h"
#include "platform/api/Sleeper.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/Workspace.h"

namespace tralivo {

// Everything of the desktop the agent uses. The program hands in the Linux
// backends; the tests hand in the simulated desktop.
struct AgentDesktop {
    TaskRunner& mainRunner;
    TaskRunner& backgroundRunner;
    Clock& clock;
    NotificationCenter& notificationCenter;
    Workspace& workspace;
    // The double-copy poll asks for the frontmost application on the
    // background runner; a workspace of its own keeps the two threads apart.
    // Absent: the poll uses workspace.
    Workspace* backgroundWorkspace;
    AccessibilityPermission& accessibilityPermission;
    AccessibilityAPI& accessibility;
    InputMonitor& inputMonitor;
    HotKeys& hotKeys;
    Pasteboard& pasteboard;
    KeySynthesizer& keySynthesizer;
    Screens& screens;
    Sleeper& sleeper;
    // Absent where the desktop has no PRIMARY selection.
    PrimarySelection* primarySelection = nullptr;
    // The shared settings suite; null when the store could not be opened.
    std::shared_ptr<SettingsStore> sharedContainer;
    // Where the browsers keep their profiles (~/.config).
    std::filesystem::path browserConfigRoot;
    // Ends the agent's main loop.
    std::function<void()> terminateApplication;
    // The floating icon's windows; absent: the icon is decided but not drawn.
    IconWindowFactory* iconWindows = nullptr;
    // The quick-search popup; absent: nothing opens.
    PopupPresenter* popup = nullptr;
    // HTTP for language detection; absent: no detection.
    HttpClient* http = nullptr;
};

// The centre of the agent: starts it, keeps its long-lived state, answers the
// main application's commands, watches the accessibility permission, keeps the
// shortcut in step with the settings, checks for the browser extension every
// hour, and pastes text back into the application it came from.
class AppDelegate {
public:
    explicit AppDelegate(AgentDesktop desktop);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The start-up, once, on the main thread.
    void applicationDidFinishLaunching();

    // Observers of the main application's commands.
    void terminate();
    void getStateAccessibilityQS();
    void goToSystemPreferences();
    void notificationFromMainApp();
    void replaceTextNoti(const Notification& notification);
    void checkExtension();

    void postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data = std::nullopt);
    // Puts text on the clipboard and pastes it into the source application.
    // False when the clipboard refused it, no source is known, or the agent
    // lacks the accessibility permission (the main application is then asked
    // to show its permission page).
    bool replaceText(const std::string& text);
    void waitForAccessibilityPermission();
    bool isBrowserExtensionInstalled() const;

    bool isExtensionInstalled() const { return isExtensionInstalled_; }
    PopupContext& popupContext() { return popupContext_; }
    TriggerPipeline& pipeline() { return *pipeline_; }
    Accessibility& accessibility() { return accessibility_; }
    Hotkey& hotkey() { return hotkeyTrigger_; }
    HotkeyRegistration& hotkeyRegistration() { return registration_; }
    MainAppMessenger& messenger() { return messenger_; }
    SettingsUpdaterQS* settings() { return settings_.get(); }
    MouseHandler* mouseHandler() { return mouseHandler_.get(); }
    std::optional<std::map<std::string, std::string>>& getQsStorageItemData() { return getQsStorageItemData_; }
    // The PRIMARY selection's change count at the last left-button press, for
    // the capture's last resort (a selection made by that gesture). Absent
    // where the desktop has no PRIMARY selection.
    std::optional<long> primaryChangeCountAtPress() const { return primaryChangeCountAtPress_; }

    // How long after a permission change or a paste request the agent acts:
    // the other side needs a moment to settle.
    static constexpr Duration permissionSettleDelay = Duration(0.1);
    static constexpr Duration pasteDelay = Duration(0.1);
    static constexpr Duration extensionCheckInterval = Duration(3600);

private:
    std::optional<std::string> storedHotkey();
    // Prints the permission state and, with a store, writes it there.
    void storeAccessibilityState();

    AgentDesktop desktop_;
    std::shared_ptr<SettingsStore> sharedContainer_;
    std::optional<std::map<std::string, std::string>> getQsStorageItemData_;
    std::unique_ptr<RepeatingTimer> extensionTimer_;
    CopyFlags copyFlags_;
    std::unique_ptr<PrimarySelectionFallback> primaryFallback_;
    Accessibility accessibility_;
    MainAppMessenger messenger_;
    std::unique_ptr<MouseHandler> mouseHandler_;
    Hotkey hotkeyTrigger_;
    HotkeyRegistration registration_;
    std::unique_ptr<SettingsUpdaterQS> settings_;
    BrowserExtension browserExtension_;
    std::atomic<bool> isExtensionInstalled_{false};
    bool isWaitingForPermission_ = false;
    std::optional<InputMonitorId> pressMonitor_;
    std::vector<ObserverId> commandObservers_;
    std::optional<long> primaryChangeCountAtPress_;
    PopupContext popupContext_;
    AccessibilityCapture capture_{accessibility_};
    std::unique_ptr<IconWindowFactory> hiddenIconWindows_;
    std::unique_ptr<LanguageDetectionService> detection_;
    std::unique_ptr<TriggerPipeline> pipeline_;
    Lifetime lifetime_;
};

}  // namespace tralivo

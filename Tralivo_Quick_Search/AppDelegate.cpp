#include "Tralivo_Quick_Search/AppDelegate.h"

#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MessageToMainApp.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/KnownApplications.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {
namespace {

// Where the desktop draws no icon: the icon's behaviour runs, nothing shows.
class HiddenIconWindowFactory final : public IconWindowFactory {
    struct Window final : IconWindow {
        void showAt(Point) override {}
        void hide() override {}
        void setWriterButtonShown(bool) override {}
        void setSettingsButtonShown(bool) override {}
        void close() override {}
    };

public:
    std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate&) override { return std::make_unique<Window>(); }
};

}  // namespace


AppDelegate::AppDelegate(AgentDesktop desktop)
    : desktop_(std::move(desktop)),
      sharedContainer_(desktop_.sharedContainer),
      primaryFallback_(desktop_.primarySelection
                           ? std::make_unique<PrimarySelectionFallback>(*desktop_.primarySelection, desktop_.workspace)
                           : nullptr),
      accessibility_(CaptureDesktop{desktop_.accessibility, desktop_.workspace, desktop_.screens, desktop_.pasteboard,
                                    desktop_.keySynthesizer, desktop_.sleeper, desktop_.mainRunner, copyFlags_,
                                    primaryFallback_.get()}),
      messenger_(desktop_.notificationCenter, desktop_.workspace, desktop_.mainRunner),
      hotkeyTrigger_(Hotkey::Dependencies{desktop_.hotKeys, desktop_.pasteboard, desktop_.backgroundRunner,
                                          desktop_.clock, copyFlags_,
                                          frontAppFromWorkspace(desktop_.backgroundWorkspace
                                                                    ? *desktop_.backgroundWorkspace
                                                                    : desktop_.workspace)}),
      registration_(HotkeyRegistration::Dependencies{hotkeyTrigger_, desktop_.accessibilityPermission,
                                                     desktop_.backgroundRunner, desktop_.clock,
                                                     [this] { return storedHotkey(); },
                                                     [this] { pipeline_->handleShortcut(); }}),
      browserExtension_(desktop_.browserConfigRoot) {
    if (sharedContainer_) {
        settings_ = std::make_unique<SettingsUpdaterQS>(
            *sharedContainer_, desktop_.clock,
            [&permission = desktop_.accessibilityPermission] { return permission.isProcessTrusted(); });
    }
    if (!desktop_.iconWindows) hiddenIconWindows_ = std::make_unique<HiddenIconWindowFactory>();
    if (desktop_.http) {
        detection_ = std::make_unique<LanguageDetectionService>(*desktop_.http, [container = sharedContainer_] {
            return container ? TranslationServiceSettings::read(*container).detectionBaseUrl
                             : std::string(TranslationServiceSettings::defaultBaseUrl);
        });
    }
    pipeline_ = std::make_unique<TriggerPipeline>(TriggerPipeline::Dependencies{
        desktop_.mainRunner,
        desktop_.workspace,
        desktop_.accessibilityPermission,
        capture_,
        settings_.get(),
        copyFlags_,
        messenger_,
        popupContext_,
        desktop_.popup,
        IconController::Desktop{desktop_.mainRunner,
                                desktop_.iconWindows ? *desktop_.iconWindows : *hiddenIconWindows_,
                                desktop_.inputMonitor, desktop_.screens, copyFlags_},
        detection_.get(),
        [this] { return isExtensionInstalled_.load(); },
        [this] { return primaryChangeCountAtPress_; },
        [this] { return registration_.hotkey(); },
        [this] { return hotkeyTrigger_.isDouble(); },
        [this]() -> std::optional<EventHandlerType> {
            if (!mouseHandler_) return std::nullopt;
            return mouseHandler_->makeEventHandlerType(std::nullopt, EventType::HotKey);
        },
        getQsStorageItemData_,
    });
}

AppDelegate::~AppDelegate() {
    // Background work first: the shortcut's reload and the double copy's poll
    // call into this object (each stop waits for a tick under way), then the
    // timers and observers of the main thread.
    registration_.stop();
    hotkeyTrigger_.unregister();
    hotkeyTrigger_.setCallback(nullptr);
    extensionTimer_.reset();
    mouseHandler_.reset();
    if (pressMonitor_) desktop_.inputMonitor.removeMonitor(*pressMonitor_);
    for (ObserverId id : commandObservers_) desktop_.notificationCenter.removeObserver(id);
}

void AppDelegate::applicationDidFinishLaunching() {
    const std::string self = BundleIdentifier::quickSearch;
    auto& center = desktop_.notificationCenter;
    auto guard = [this](auto f) { return lifetime_.guard(std::move(f)); };

    // 1. The main application's commands, observed while this object lives.
    auto observe = [&](const char* name, NotificationCenter::Handler handler) {
        commandObservers_.push_back(center.addObserver(name, self, guard(std::move(handler))));
    };
    observe(NotificationName::terminateApp, [this](const Notification&) { terminate(); });
    observe(NotificationName::getStateAccessibilityQSFromMainApp,
            [this](const Notification&) { getStateAccessibilityQS(); });
    observe(NotificationName::goToSystemPreferencesQS, [this](const Notification&) { goToSystemPreferences(); });
    messenger_.observeMainApplicationLaunch(self);
    observe(NotificationName::mainApplicationReplaceText, [this](const Notification& n) { replaceTextNoti(n); });

    // 2. The popup window comes with the popup itself; until then there is none.

    // 3, 4. Defaults, then the disabled list pruned of what expired.
    if (settings_) {
        settings_->registerDefaultSettings();
        settings_->loadDisabledApps();
        settings_->removeExpiredDisabledApps();
    }

    // 5, 6. The permission.
    if (!desktop_.accessibilityPermission.isProcessTrusted()) waitForAccessibilityPermission();
    storeAccessibilityState();

    // 7. Mouse gestures go to the trigger pipeline.
    mouseHandler_ = std::make_unique<MouseHandler>(desktop_.inputMonitor, desktop_.mainRunner,
                                                   [this](const EventHandlerType& e) { pipeline_->handleGesture(e); });
    if (primaryFallback_) {
        pressMonitor_ = desktop_.inputMonitor.addGlobalMonitor(
            kInputEventMaskLeftMouseDown,
            [this](const std::optional<InputEvent>&) { primaryChangeCountAtPress_ = primaryFallback_->changeCount(); });
    }

    // 8, 9. The shortcut: the reload timer, then the default registration.
    registration_.start();

    // 10, 11. The browser extension, now and every hour.
    isExtensionInstalled_ = isBrowserExtensionInstalled();
    extensionTimer_ = std::make_unique<RepeatingTimer>(desktop_.mainRunner, extensionCheckInterval);
    extensionTimer_->setEventHandler(guard([this] { checkExtension(); }));
    extensionTimer_->resume();
}

void AppDelegate::terminate() {
    if (desktop_.terminateApplication) desktop_.terminateApplication();
}

void AppDelegate::getStateAccessibilityQS() { storeAccessibilityState(); }

void AppDelegate::storeAccessibilityState() {
    if (settings_) {
        settings_->storeAccessibilityState();
        return;
    }
    // Without a store there is nowhere to write the answer, but it is still told.
    printLine(SettingsUpdaterQS::accessibilityStateLine(desktop_.accessibilityPermission.isProcessTrusted()));
}

void AppDelegate::goToSystemPreferences() {
    // Opening the settings and switching the accessibility bus on is what
    // asking for the permission amounts to here. No key press is synthesised
    // to provoke a permission dialogue: there is none to provoke, and a paste
    // would land in whatever window has the focus.
    desktop_.workspace.openAccessibilitySettings();
    desktop_.accessibilityPermission.isProcessTrustedWithPrompt();
    waitForAccessibilityPermission();
}

void AppDelegate::notificationFromMainApp() { messenger_.notificationFromMainApp(); }

void AppDelegate::replaceTextNoti(const Notification& notification) {
    auto request = ReplaceTextRequest::fromUserInfo(notification.userInfo);
    if (!request) return;
    popupContext_.sourceBundleId = request->idApplication;
    popupContext_.sourceAppName = request->nameApplication;
    // A process recorded for another application no longer applies.
    popupContext_.sourcePid.reset();
    replaceText(request->text);
}

void AppDelegate::checkExtension() { isExtensionInstalled_ = isBrowserExtensionInstalled(); }

void AppDelegate::postToMainApp(const std::optional<std::string>& name, const std::optional<Dictionary>& data) {
    messenger_.postToMainApp(name, data);
}

bool AppDelegate::replaceText(const std::string& text) {
    if (!desktop_.pasteboard.setString(text)) return false;
    if (!popupContext_.sourceAppName) return false;
    const std::string name = *popupContext_.sourceAppName;

    if (!desktop_.accessibilityPermission.isProcessTrusted()) {
        postToMainApp(NotificationName::showAccessibilityPageQS);
        return false;
    }

    bool activated = popupContext_.sourcePid && desktop_.workspace.activateApplication(*popupContext_.sourcePid);
    if (!activated) desktop_.workspace.launchApplicationNamed(name);
    desktop_.mainRunner.postDelayedTask(pasteDelay, lifetime_.guard([this, text, name] {
        if (!accessibility_.performGlobalPasteShortcut()) {
            printLine("Error in performGlobalPasteShortcut");
            return;
        }
        Log::writeWithDate("Tralivo QS replaceText: " + text + " App: " + text + " " + name);
    }));
    return true;
}

void AppDelegate::waitForAccessibilityPermission() {
    // One observer serves every wait: a second one would only report the same
    // change twice.
    if (isWaitingForPermission_) return;
    isWaitingForPermission_ = true;
    auto& runner = desktop_.mainRunner;
    auto onChange = lifetime_.guard([this] {
        if (!desktop_.accessibilityPermission.isProcessTrusted()) return;
        desktop_.notificationCenter.post(
            Notification{NotificationName::hideAccessibilityPageQS, BundleIdentifier::mainApp, std::nullopt});
        storeAccessibilityState();
    });
    // Changes may be reported on any thread; the check runs on the main one.
    desktop_.accessibilityPermission.observePermissionChanges(
        [&runner, onChange] { runner.postDelayedTask(permissionSettleDelay, onChange); });
}

bool AppDelegate::isBrowserExtensionInstalled() const { return browserExtension_.isBrowserExtensionInstalled(); }

std::optional<std::string> AppDelegate::storedHotkey() {
    if (!sharedContainer_) return std::nullopt;
    auto value = sharedContainer_->value(rawValue(SharedSettingsKey::hotkey));
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

}  // namespace tralivo

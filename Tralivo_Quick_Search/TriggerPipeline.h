#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tralivo_Quick_Search/EventHandlerType.h"
#include "Tralivo_Quick_Search/IconController.h"
#include "Tralivo_Quick_Search/LanguageDetectionService.h"
#include "Tralivo_Quick_Search/PopupContext.h"
#include "Tralivo_Quick_Search/PopupPresenter.h"
#include "Tralivo_Quick_Search/SelectionCapture.h"
#include "base/Lifetime.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/support/CopyFlags.h"
#include "platform/api/AccessibilityPermission.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/Workspace.h"

namespace tralivo {

// Decides, for every gesture and every press of the shortcut, whether the
// agent offers a translation and in which form: the floating icon beside the
// selection, the popup at once, or the main application. Every refusal is
// silent; only the documented diagnostic lines are printed.
class TriggerPipeline {
public:
    struct Dependencies {
        TaskRunner& mainRunner;
        Workspace& workspace;
        AccessibilityPermission& permission;
        SelectionCapture& capture;
        // The shared settings; null when the store could not be opened (a
        // gesture is then refused, the shortcut works with its defaults).
        SettingsUpdaterQS* settings;
        CopyFlags& copyFlags;
        MainAppMessenger& messenger;
        PopupContext& popupContext;
        // Null: no popup on this desktop (nothing opens).
        PopupPresenter* popup;
        IconController::Desktop icon;
        // Null: no language detection.
        LanguageDetectionService* detection;
        std::function<bool()> isExtensionInstalled;
        // The PRIMARY change count at the gesture's press, where there is one.
        std::function<std::optional<long>()> primaryChangeCountAtPress;
        // The shortcut text now, and whether it is the double copy.
        std::function<std::string()> shortcutText;
        std::function<bool()> isDoubleCopy;
        // The shortcut's gesture record from the pointer now; absent when the
        // mouse monitors are not running.
        std::function<std::optional<EventHandlerType>()> makeShortcutEvent;
        // Items the popup's page keeps for the main application.
        std::optional<std::map<std::string, std::string>>& getQsStorageItemData;
    };

    explicit TriggerPipeline(Dependencies dependencies);
    ~TriggerPipeline();
    TriggerPipeline(const TriggerPipeline&) = delete;
    TriggerPipeline& operator=(const TriggerPipeline&) = delete;

    // A mouse gesture, after the settle delay. Main thread.
    void handleGesture(const EventHandlerType& event);
    // The global shortcut or a double copy fired. Any thread: the work moves
    // to the main thread, where the capture and the context live.
    void handleShortcut();

    void showIconOrPopup(const std::string& text, bool openDirectly, bool iconAllowed);
    void showIcon();
    void openPopup();

    // Asks for the language of the captured text when it is long enough and
    // not in an East Asian script; the answer comes to languageDetected.
    void detectLanguageIfNeeded();
    void languageDetected(const Result<std::vector<DetectedLanguage>>& result);

    // The open icon, if any.
    IconController* iconWindow() { return iconWindow_ && iconWindow_->isOpen() ? iconWindow_.get() : nullptr; }

    static constexpr Duration displayDelay = Duration(0.02);
    static constexpr std::size_t maxTextLength = 1999;
    static constexpr std::size_t maxShortcutPopupLength = 300;
    static constexpr double minimumDetectionScore = 0.99;
    static constexpr std::size_t minimumDetectionPieces = 4;

private:
    void handleShortcutOnMainThread();
    void closeWindows();
    void closeIconWindow();
    void setPopupContext(const EventHandlerType& event, const RunningApplication& front, const std::string& bundleId);
    bool isDisabled(const std::string& id) const;
    void readPageAddress(const std::string& bundleId);
    // isReadingMode and the context word for the selection just captured;
    // without a located selection the element's state counts as undecided.
    std::string decideReadingMode(const std::string& bundleId, EventType eventType, bool located, int* state);
    void openPopupFromIcon(PopupScreen screen);
    void postToMainApp(const std::string& name, const std::optional<Dictionary>& data);

    Dependencies deps_;
    PopupContext& context_;
    std::unique_ptr<IconController> iconWindow_;
    OneShotTimer displayTimer_;
    bool popupCreated_ = false;
    // Counts triggers, so that a late answer is told from a current one.
    std::uint64_t trigger_ = 0;
    // Made once on the main thread: the shortcut's thread only copies it.
    std::function<void()> shortcutOnMainThread_;
    Lifetime lifetime_;
};

}  // namespace tralivo

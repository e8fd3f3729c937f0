#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Tralivo_Quick_Search/IconQSMouseHandler.h"
#include "Tralivo_Quick_Search/PopupContext.h"
#include "Tralivo_Quick_Search/PopupPresenter.h"
#include "base/Lifetime.h"
#include "base/Value.h"
#include "platform/api/InputMonitor.h"
#include "platform/api/NotificationCenter.h"
#include "platform/api/PopupWindow.h"
#include "platform/api/Screens.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/WebView.h"
#include "platform/api/Workspace.h"

namespace tralivo {

class MainAppMessenger;
class SettingsUpdaterQS;

// What the popup needs from the agent and the desktop.
struct QuickSearchEnvironment {
    TaskRunner& mainRunner;
    NotificationCenter& notificationCenter;
    Workspace& workspace;
    InputMonitor& inputMonitor;
    Screens& screens;
    PopupWindowFactory& windows;
    MainAppMessenger& messenger;
    // The shared settings; null when the store could not be opened (the
    // "disable" command then does nothing and no domain is known).
    SettingsUpdaterQS* settings = nullptr;
    // The page; absent when the installation has none.
    std::optional<std::filesystem::path> pagePath;
    // Writes text into the source application in place of its selection;
    // says whether that worked.
    std::function<bool(const std::string& text)> replaceText;
    // Keeps the page's storage items for the main application.
    std::function<void(std::map<std::string, std::string>)> keepQsStorageItem;
    // The account site's address for a sign-in method (the page's login
    // type text) and the place in the page it started from; absent when none
    // is known.
    std::function<std::optional<std::string>(const std::string& loginType, std::int64_t eventLocation)> accountAddress;
    // What the page needs besides the call arguments (the service address and
    // the suite's key for it), as a JSON object; read at every open, so a
    // changed setting reaches the page. Empty: nothing is handed over.
    std::function<std::string()> pageConfiguration;
};

// The quick-search popup: a floating window with the popup's page, the
// bridge that answers the page's commands, the calls into the page, the size
// and placement rules, and when the popup goes away. One per agent; the
// window and its page are created once and kept loaded between triggers.
class QuickSearchController final : public PopupPresenter,
                                    private WebView::Delegate,
                                    private PopupWindowDelegate {
public:
    // Observes "triggerStorageChange" for the agent from now on.
    explicit QuickSearchController(QuickSearchEnvironment environment);
    ~QuickSearchController() override;
    QuickSearchController(const QuickSearchController&) = delete;
    QuickSearchController& operator=(const QuickSearchController&) = delete;

    // The bridge script given to the page at document end.
    static constexpr const char* kBridgeScript =
        "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) }\n"
        "    window.HostReady = true";
    static constexpr const char* kMessageHandlerName = "tralivoContext";

    static constexpr double minHeightWindow = 216;
    static constexpr double maxHeightWindow = 400;
    static constexpr double minWidthWindow = 450;
    static constexpr double maxWidthWindow = 540;
    static constexpr Duration closeSoonDelay = Duration(0.1);
    static constexpr Duration firstBringToFrontDelay = Duration(0.5);

    // Creates the window and loads the page ahead of the first trigger, so
    // that the first popup opens as fast as the later ones. Does nothing
    // once done.
    void prepare();

    // PopupPresenter.
    void openPopup(const PopupContext& context, PopupScreen screen = PopupScreen::translation) override;
    void bringToFront() override;
    void close() override { closePopup(); }
    bool isOpen() const override { return isActiveWindow_; }

    // Calls into the page.
    void sendTranslate(const std::string& text);
    void sendSettings();
    void configurePage();
    void cleanPage();
    void updateStorage(const std::string& storage);

    void closePopup();
    void closeSoon();

    // The page's message, as the web view delivers it.
    void didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) override;

    bool isPageReadyForTesting() const { return pageReady_; }
    bool isMouseEnteredForTesting() const { return isMouseEntered_; }
    PopupWindow* windowForTesting() const { return window_.get(); }

private:
    // WebView::Delegate.
    void runOpenPanel(bool allowsMultipleSelection, OpenPanelCompletion completion) override;
    bool shouldDeliverKeyPress(const WebKeyPress& key) override;
    void webViewDidClose() override;
    void webContentProcessDidTerminate() override;
    // PopupWindowDelegate.
    void pointerEntered() override;
    void pointerExited() override;
    void activeSpaceDidChange() override;

    void handleCommand(const std::string& command, const Dictionary& body);
    void loadPage();
    void placePopup(std::optional<Point> location);
    void resize(std::optional<double> height, std::optional<double> width);
    enum class ScriptLogging { logged, withheld };
    void evaluate(const std::string& script, ScriptLogging logging = ScriptLogging::logged);
    void openUrl(const std::string& url, bool encode);
    void onDismissalEvent(const std::optional<InputEvent>& event);
    std::string sourceLabel() const;
    std::string domainOrApplication() const;

    QuickSearchEnvironment env_;
    std::unique_ptr<PopupWindow> window_;
    std::unique_ptr<IconQSMouseHandler> quickSearchHandler_;
    const PopupContext* context_ = nullptr;
    PopupScreen requestedScreen_ = PopupScreen::translation;
    std::optional<double> currentHeight_;
    std::optional<double> currentWidth_;
    bool isMouseEntered_ = false;
    bool isChoosingFiles_ = false;
    bool isActiveWindow_ = false;
    bool observesSpaceChanges_ = false;
    bool pageReady_ = false;
    bool shownBefore_ = false;
    std::optional<ObserverId> storageObserver_;
    OneShotTimer closeTimer_;
    OneShotTimer bringToFrontTimer_;
    Lifetime lifetime_;
};

}  // namespace tralivo
